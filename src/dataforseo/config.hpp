// The DataForSEO account settings: the copy read from the environment at start-up, the copy saved
// through the admin API under the key "dataforseo" (which wins whenever it reads back), and the
// one loader every user of the settings goes through on each use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace kestrune::dataforseo {

// The account record; its environment copy is Settings::dataforseo.
using core::DataForSeoConfig;

struct Credentials {
  std::string login;
  std::string password;
};

// Where the settings in use come from: the saved copy or the environment copy.
enum class ConfigSource { Saved, Env };
// "settings" or "env", as the settings view shows it.
std::string_view source_name(ConfigSource source);

struct LoadedConfig {
  DataForSeoConfig config;
  ConfigSource source = ConfigSource::Env;
};

// The error text when a DataForSEO request is needed and no settings exist.
inline constexpr std::string_view k_not_configured =
    "DataForSEO not configured: add the login + API password in SEO settings";

// The settings from the login/password pair and SEO_DATAFORSEO_LOCATION, _LANGUAGE and
// _MAX_KEYWORDS (trimmed; malformed or blank numbers fall back to 2840 and 500, a blank language
// to "en"; no clamping). Absent when the pair is absent. Never fails.
std::optional<DataForSeoConfig> dataforseo_config_from_env(std::optional<Credentials> pair);

// The same, with the pair read from SEO_DATAFORSEO_LOGIN and SEO_DATAFORSEO_PASSWORD (trimmed;
// both must be set).
std::optional<DataForSeoConfig> dataforseo_config_from_env();

// The settings in use, read afresh: the copy saved under "dataforseo" when it reads as a complete
// record (login, password, location_code, language_code, max_keywords; other keys ignored), else
// the environment copy, else none. An unreadable saved value is ignored and left in the store.
// Throws AppError (Db) when the store cannot be read.
std::optional<LoadedConfig> load_dataforseo_config(const core::AppState& state);

// The settings in use; throws AppError Invalid k_not_configured when there are none, AppError (Db)
// when the store cannot be read.
DataForSeoConfig require_dataforseo_config(const core::AppState& state);

// The compact JSON text stored under "dataforseo": login, password, location_code, language_code,
// max_keywords in that order (never base_url).
std::string dataforseo_config_to_json(const DataForSeoConfig& config);

// The trimmed `given` text when it is not blank, else `saved`, else none.
std::optional<std::string> pick_trimmed_or_saved(const std::optional<std::string>& given,
                                                 const std::optional<std::string>& saved);

// A change of the saved settings; an absent member is not given.
struct ConfigUpdate {
  std::optional<std::string> login;
  std::optional<std::string> password;
  std::optional<std::int64_t> location_code;
  std::optional<std::string> language_code;
  std::optional<std::uint64_t> max_keywords;
};

// Merges `update` over the settings in use and saves the complete record under "dataforseo".
// Checks, in this order, each an AppError Invalid that stores nothing: "login required", "API
// password required", "bad language code" (more than 8 bytes, or a byte other than an ASCII
// letter or "-"). Login and password are cut to 200 characters, the location clamped to
// 1..99,999,999 (2840 when none), max_keywords to 1..5,000 (500 when none). Throws AppError (Db).
void save_dataforseo_config(const core::AppState& state, const ConfigUpdate& update);

// Forgets the saved copy (nothing to forget is no error); the environment copy, if any, is in use
// again. Throws AppError (Db).
void delete_dataforseo_config(db::Pool& pool);

}  // namespace kestrune::dataforseo
