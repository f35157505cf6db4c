/*
 * Reads, merges, checks and writes the DataForSEO settings record kept in the key-value store
 * under "dataforseo", with the environment copy as the fallback. load_dataforseo_config tries the
 * stored JSON through read_saved, falls back to Settings::dataforseo, and in both cases sets
 * base_url from the current settings, so the stored record never supplies it.
 * save_dataforseo_config loads the settings in use first, so that members absent from an update
 * keep their current values. It then checks, truncates and clamps them and writes the complete
 * record through dataforseo_config_to_json. delete_dataforseo_config removes the row with a direct
 * DELETE on the kv table.
 */
#include "dataforseo/config.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/parse.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dataforseo/client.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"

namespace kestrune::dataforseo {

namespace {

constexpr std::string_view k_key = "dataforseo";
constexpr std::size_t k_max_credential_chars = 200;
constexpr std::int64_t k_max_location = 99'999'999;
constexpr std::uint64_t k_max_keywords_cap = 5'000;

// The saved record, when the stored text is a JSON object with all five members of the right
// types (integers within their types' ranges); anything else is ignored.
std::optional<DataForSeoConfig> read_saved(const std::string& text) {
  // The bytes are made valid UTF-8 first, and parsing throws nothing: malformed text yields a
  // discarded value, which fails the is_object test.
  auto j = nlohmann::json::parse(core::to_valid_utf8(text), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"login", "password", "location_code", "language_code", "max_keywords"})
    if (!j.contains(key)) return std::nullopt;
  const auto &login = j["login"], &password = j["password"], &location = j["location_code"],
             &language = j["language_code"], &max = j["max_keywords"];
  if (!login.is_string() || !password.is_string() || !language.is_string()) return std::nullopt;
  DataForSeoConfig config;
  // Whatever json_int64 accepts as an int64 is taken as the location; no range limit is applied
  // when reading.
  const auto location_code = core::json_int64(location);
  if (!location_code) return std::nullopt;
  config.location_code = *location_code;
  // Unsigned and non-negative signed integers are both accepted; a negative or fractional
  // max_keywords rejects the whole record.
  if (max.is_number_unsigned()) {
    config.max_keywords = max.get<std::uint64_t>();
  } else if (max.is_number_integer() && max.get<std::int64_t>() >= 0) {
    config.max_keywords = static_cast<std::uint64_t>(max.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  config.login = login.get<std::string>();
  config.password = password.get<std::string>();
  config.language_code = language.get<std::string>();
  return config;
}

bool is_language_code(std::string_view code) {
  // An empty code passes this test.
  return code.size() <= 8 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
         });
}

}  // namespace

std::string_view source_name(ConfigSource source) {
  // Any value other than Saved maps to "env".
  return source == ConfigSource::Saved ? "settings" : "env";
}

std::optional<DataForSeoConfig> dataforseo_config_from_env(std::optional<Credentials> pair) {
  if (!pair) return std::nullopt;
  DataForSeoConfig config;
  config.login = std::move(pair->login);
  config.password = std::move(pair->password);
  std::string error;
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_LOCATION"))
    config.location_code = core::parse_i64(*v, error).value_or(2840);
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_LANGUAGE")) config.language_code = *v;
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_MAX_KEYWORDS"))
    config.max_keywords = core::parse_u64(*v, error).value_or(500);
  return config;
}

std::optional<DataForSeoConfig> dataforseo_config_from_env() {
  auto login = core::env_trimmed("SEO_DATAFORSEO_LOGIN");
  auto password = core::env_trimmed("SEO_DATAFORSEO_PASSWORD");
  std::optional<Credentials> pair;
  // A pair needs both values; a login or password alone yields no settings.
  if (login && password) pair = Credentials{std::move(*login), std::move(*password)};
  return dataforseo_config_from_env(std::move(pair));
}

std::optional<LoadedConfig> load_dataforseo_config(const core::AppState& state) {
  std::optional<LoadedConfig> loaded;
  // A stored value that read_saved rejects is treated as absent, so the environment copy is used.
  if (auto stored = db::kv_get(*state.db, k_key))
    if (auto saved = read_saved(*stored))
      loaded = LoadedConfig{std::move(*saved), ConfigSource::Saved};
  if (!loaded) {
    const auto& env = state.settings->dataforseo;
    if (!env) return std::nullopt;
    loaded = LoadedConfig{*env, ConfigSource::Env};
  }
  // base_url is never stored, so it always comes from the current settings.
  loaded->config.base_url = state.settings->dataforseo_base;
  return loaded;
}

DataForSeoConfig require_dataforseo_config(const core::AppState& state) {
  auto loaded = load_dataforseo_config(state);
  if (!loaded) throw core::AppError::invalid(std::string(k_not_configured));
  return std::move(loaded->config);
}

std::string dataforseo_config_to_json(const DataForSeoConfig& config) {
  nlohmann::ordered_json j;
  j["login"] = config.login;
  j["password"] = config.password;
  j["location_code"] = config.location_code;
  j["language_code"] = config.language_code;
  j["max_keywords"] = config.max_keywords;
  return core::dump_json(j);
}

std::optional<std::string> pick_trimmed_or_saved(const std::optional<std::string>& given,
                                                 const std::optional<std::string>& saved) {
  if (given) {
    const std::string valid = core::to_valid_utf8(*given);
    const auto trimmed = core::trim_ws(valid);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return saved;
}

void save_dataforseo_config(const core::AppState& state, const ConfigUpdate& update) {
  const auto loaded = load_dataforseo_config(state);
  // Reads one member of the loaded settings through a member pointer, or gives none when nothing
  // is loaded.
  auto saved = [&](auto member) -> std::optional<std::string> {
    if (!loaded) return std::nullopt;
    return loaded->config.*member;
  };
  DataForSeoConfig config;
  auto login = pick_trimmed_or_saved(update.login, saved(&DataForSeoConfig::login));
  if (!login) throw core::AppError::invalid("login required");
  auto password = pick_trimmed_or_saved(update.password, saved(&DataForSeoConfig::password));
  if (!password) throw core::AppError::invalid("API password required");
  auto language =
      pick_trimmed_or_saved(update.language_code, saved(&DataForSeoConfig::language_code));
  // When the language is given blank and none is saved, "en" is used.
  config.language_code = language.value_or("en");
  if (!is_language_code(config.language_code)) throw core::AppError::invalid("bad language code");
  // Truncation comes after the presence checks, so a 300-character login is saved as its first 200
  // characters.
  config.login = std::string(core::take_chars(*login, k_max_credential_chars));
  config.password = std::string(core::take_chars(*password, k_max_credential_chars));

  const std::int64_t location =
      update.location_code.value_or(loaded ? loaded->config.location_code : 2840);
  // For example, a location of 0 is saved as 1 and 100,000,000 as 99,999,999; a max_keywords of 0
  // is saved as 1 and 10,000 as 5,000.
  config.location_code = std::clamp<std::int64_t>(location, 1, k_max_location);
  const std::uint64_t max =
      update.max_keywords.value_or(loaded ? loaded->config.max_keywords : 500);
  config.max_keywords = std::clamp<std::uint64_t>(max, 1, k_max_keywords_cap);
  // The whole record is rewritten, and nothing reaches the store if any check above threw.
  db::kv_set(*state.db, k_key, dataforseo_config_to_json(config));
}

void delete_dataforseo_config(db::Pool& pool) {
  try {
    auto conn = pool.acquire();
    // Deleting a key that is not there affects no rows and raises no error.
    conn->execute("DELETE FROM kv WHERE key = ?", k_key);
  } catch (const core::DbError& e) {
    // Store failures reach callers as AppError.
    throw core::AppError(e);
  }
}

}  // namespace kestrune::dataforseo
