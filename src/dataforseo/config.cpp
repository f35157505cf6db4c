#include "dataforseo/config.hpp"

#include <charconv>

#include "core/settings.hpp"

namespace kestrune::dataforseo {

namespace {
// A decimal integer with an optional leading sign ("-" only when `allow_minus`), nothing else.
template <class T>
std::optional<T> parse_integer(std::string_view s, bool allow_minus) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  } else if (s.starts_with('-') && !allow_minus) {
    return std::nullopt;
  }
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  T value{};
  const auto* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value);  // accepts one leading '-'
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}
}  // namespace

std::optional<DataForSeoConfig> dataforseo_config_from_env(std::optional<Credentials> pair) {
  if (!pair) return std::nullopt;
  DataForSeoConfig config;
  config.login = std::move(pair->login);
  config.password = std::move(pair->password);
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_LOCATION"))
    config.location_code = parse_integer<std::int64_t>(*v, true).value_or(2840);
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_LANGUAGE")) config.language_code = *v;
  if (auto v = core::env_trimmed("SEO_DATAFORSEO_MAX_KEYWORDS"))
    config.max_keywords = parse_integer<std::uint64_t>(*v, false).value_or(500);
  return config;
}

std::optional<DataForSeoConfig> dataforseo_config_from_env() {
  auto login = core::env_trimmed("SEO_DATAFORSEO_LOGIN");
  auto password = core::env_trimmed("SEO_DATAFORSEO_PASSWORD");
  std::optional<Credentials> pair;
  if (login && password) pair = Credentials{std::move(*login), std::move(*password)};
  return dataforseo_config_from_env(std::move(pair));
}

}  // namespace kestrune::dataforseo
