/*
 * Wraps nlohmann::json so that dumps replace invalid UTF-8, integers are read only when they fit
 * int64, parsing refuses duplicate keys through the parser callback, and string lists go to and
 * from JSON arrays.
 */
#include "core/json.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kestrune::core {

std::string dump_json(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
  // The unsigned check has to come first because is_number_integer is also true for unsigned
  // values, and 2^63 cast straight to int64 would wrap negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

nlohmann::json parse_json_unique(std::string_view text) {
  // The keys of every object being parsed, innermost last.
  std::vector<std::vector<std::string>> open_objects;
  // A key event arrives after its object's object_start and before that object's object_end, so
  // the top of the stack is always the object that owns the key.
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty()) {
      auto& keys = open_objects.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end())
        throw std::runtime_error("duplicate field `" + key + "`");
      keys.push_back(key);
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, callback);
  } catch (const nlohmann::json::exception& e) {
    // Only library errors are rewrapped here. The duplicate-field runtime_error thrown from the
    // callback is not a json::exception, so it passes through unchanged.
    throw std::runtime_error(e.what());
  }
}

std::string string_list_to_json(const std::vector<std::string>& items) {
  return dump_json(nlohmann::json(items));
}

std::optional<std::vector<std::string>> string_list_from_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is_array rejects, so the
  // result is nullopt.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace kestrune::core
