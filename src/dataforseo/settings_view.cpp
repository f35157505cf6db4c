#include "dataforseo/settings_view.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "dataforseo/config.hpp"
#include "db/kv.hpp"

namespace kestrune::dataforseo {

namespace {

// The saved record, when the stored text is a JSON object with all five members of the right
// types; anything else is ignored and left in the store.
std::optional<SettingsView> read_saved(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto has = [&](const char* key) { return j.contains(key); };
  if (!has("login") || !has("password") || !has("location_code") || !has("language_code") ||
      !has("max_keywords"))
    return std::nullopt;
  const auto &login = j["login"], &password = j["password"], &location = j["location_code"],
             &language = j["language_code"], &max = j["max_keywords"];
  if (!login.is_string() || !password.is_string() || !language.is_string()) return std::nullopt;
  SettingsView view;
  if (location.is_number_unsigned()) {
    auto v = location.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    view.location_code = static_cast<std::int64_t>(v);
  } else if (location.is_number_integer()) {
    view.location_code = location.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (max.is_number_unsigned()) {
    view.max_keywords = max.get<std::uint64_t>();
  } else if (max.is_number_integer() && max.get<std::int64_t>() >= 0) {
    view.max_keywords = static_cast<std::uint64_t>(max.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  view.login = login.get<std::string>();
  view.language_code = language.get<std::string>();
  view.source = "settings";
  return view;
}

}  // namespace

std::optional<SettingsView> dataforseo_settings_view(const core::AppState& state) {
  if (auto stored = db::kv_get(*state.db, "dataforseo"))
    if (auto view = read_saved(*stored)) return view;
  const auto* env = state.settings->features.get<DataForSeoConfig>();
  if (!env) return std::nullopt;
  return SettingsView{env->login, env->location_code, env->language_code, env->max_keywords, "env"};
}

}  // namespace kestrune::dataforseo
