#include "backlinks/backlinks_json.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json.hpp"

namespace kestrune::backlinks {

std::string profile_to_json(const Profile& profile) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : profile_fields()) out[std::string(f.name)] = profile.*f.member;
  return core::dump_json(out);
}

namespace {

// Thrown from the parser callback when the outer object holds a key twice.
struct DuplicateKey {};

}  // namespace

std::optional<Profile> profile_from_json(std::string_view text) {
  int depth = 0;
  std::vector<std::string> seen;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) ++depth;
    if (event == E::object_end || event == E::array_end) --depth;
    if (event == E::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& k : seen)
        if (k == key) throw DuplicateKey{};
      seen.push_back(key);
    }
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text, callback);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (const DuplicateKey&) {
    return std::nullopt;
  }
  Profile profile;
  const auto& fields = profile_fields();
  if (doc.is_object()) {
    for (const auto& f : fields) {
      auto it = doc.find(std::string(f.name));
      if (it == doc.end()) continue;
      if (!it->is_string()) return std::nullopt;
      profile.*f.member = it->get<std::string>();
    }
    return profile;
  }
  if (doc.is_array()) {
    if (doc.size() > fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (!doc[i].is_string()) return std::nullopt;
      profile.*fields[i].member = doc[i].get<std::string>();
    }
    return profile;
  }
  return std::nullopt;
}

}  // namespace kestrune::backlinks
