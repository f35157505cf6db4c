// The DataForSEO settings as read from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::dataforseo {

struct DataForSeoConfig {
  std::string login;
  std::string password;
  std::int64_t location_code = 2840;
  std::string language_code = "en";
  std::uint64_t max_keywords = 500;
  std::string base;  // empty: the built-in DataForSEO API base (tests point it at a fake)
};

struct Credentials {
  std::string login;
  std::string password;
};

// The settings from the login/password pair and SEO_DATAFORSEO_LOCATION, _LANGUAGE and
// _MAX_KEYWORDS (trimmed; malformed or blank numbers fall back to 2840 and 500, a blank language
// to "en"). Absent when the pair is absent. Never fails.
std::optional<DataForSeoConfig> dataforseo_config_from_env(std::optional<Credentials> pair);

// The same, with the pair read from SEO_DATAFORSEO_LOGIN and SEO_DATAFORSEO_PASSWORD (trimmed;
// both must be set).
std::optional<DataForSeoConfig> dataforseo_config_from_env();

}  // namespace kestrune::dataforseo
