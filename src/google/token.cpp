/*
 * Obtains Google access tokens and builds Search Console API addresses. google_access_token serves
 * the shared cached token while it is unexpired; otherwise it reads the stored refresh token,
 * posts a refresh-token grant to the token endpoint and lets store_google_token cache the answer
 * with an expiry from expiry_time. google_api_url joins the configured or built-in API base with
 * path segments that append_segment escapes one at a time.
 */
#include "google/token.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/form.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/token_cache.hpp"
#include "core/upstream.hpp"
#include "db/kv.hpp"

namespace kestrune::google {

namespace {

// Used when the answer has no expires_in or its value is not an integer that fits int64.
constexpr std::int64_t k_default_expires_in = 3600;
// A token is handed out only until a minute before the end of the validity Google stated.
constexpr std::int64_t k_expiry_margin = 60;

std::int64_t expires_in_of(const nlohmann::json& answer) {
  const auto it = answer.find("expires_in");
  if (it == answer.end()) return k_default_expires_in;
  return core::json_int64(*it).value_or(k_default_expires_in);
}

// now + expires_in - 60, saturating at the limits of int64.
std::int64_t expiry_time(std::int64_t now, std::int64_t expires_in) {
  std::int64_t sum = 0;
  // Example: now 1000 and expires_in 3600 give 4540. Addition overflows only when both operands
  // share a sign, so the sign of expires_in tells which limit to saturate at.
  if (__builtin_add_overflow(now, expires_in, &sum)) {
    return expires_in > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
  }
  std::int64_t result = 0;
  if (__builtin_sub_overflow(sum, k_expiry_margin, &result)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

// Where an appended segment would be cut, reinterpreted or lost: escaped as "%XX".
bool escaped_in_segment(unsigned char c, bool special) {
  // Each byte is tested alone, so every byte of a multi-byte UTF-8 character is escaped, as are
  // control bytes and DEL.
  if (c < 0x20 || c >= 0x7f) return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case '/':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    case '\\':
      // Backslash is escaped only under http and https bases, whose URL parsers treat "\" like
      // "/", which would split the segment.
      return special;
    default:
      return false;
  }
}

void append_segment(std::string& url, std::string_view segment, bool special) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string cleaned;
  cleaned.reserve(segment.size());
  for (const char ch : segment) {
    // Tab, LF and CR are dropped before the dot test, so ".\t." is treated as "..".
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
  }
  // A "." or ".." segment would be collapsed or would climb a level when the URL is normalised, so
  // it is not appended at all.
  if (cleaned == "." || cleaned == "..") return;
  url.push_back('/');
  for (const char ch : cleaned) {
    const auto c = static_cast<unsigned char>(ch);
    if (escaped_in_segment(c, special)) {
      url.push_back('%');
      // High nibble first: byte 0x2F ('/') becomes "%2F".
      url.push_back(k_hex[c >> 4]);
      url.push_back(k_hex[c & 15]);
    } else {
      url.push_back(ch);
    }
  }
}

}  // namespace

const core::GoogleConfig& configured_google(const core::Settings& settings) {
  if (!settings.google_configured())
    throw core::AppError::invalid(std::string(k_google_not_configured));
  return *settings.google;
}

bool google_connected(const core::AppState& state) {
  // The refresh token is read only when the client is configured, since && stops at the first
  // false.
  return state.settings->google_configured() &&
         db::kv_get(*state.db, k_refresh_token_key).has_value();
}

std::string google_token_endpoint(const core::GoogleConfig& config) {
  return config.token_endpoint.empty() ? std::string(k_google_token_endpoint)
                                       : config.token_endpoint;
}

std::string search_console_api_base(const core::GoogleConfig& config) {
  std::string base =
      config.api_base.empty() ? std::string(k_search_console_api_base) : config.api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string google_access_token(const core::AppState& state) {
  {
    std::lock_guard lock(state.google_token->mutex);
    const auto& cached = state.google_token->token;
    // The lock is released at the end of this block, before the database read and the HTTP
    // request, so a slow refresh never blocks readers of the cache.
    if (cached && cached->expires_at > core::now_unix()) return cached->access_token;
  }
  const auto& config = configured_google(*state.settings);
  const auto refresh_token = db::kv_get(*state.db, k_refresh_token_key);
  if (!refresh_token) throw core::AppError::invalid("Google is not connected");

  core::HttpRequest request;
  request.method = "POST";
  request.url = google_token_endpoint(config);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = core::form_encode({{"refresh_token", *refresh_token},
                                    {"client_id", config.client_id},
                                    {"client_secret", config.client_secret},
                                    {"grant_type", "refresh_token"}});
  // The client secret and refresh token are passed as secrets to keep out of any error text.
  const auto answer =
      core::read_upstream_json(state.http->send(request), {config.client_secret, *refresh_token});
  // Caching happens before the check below; an answer without a string access_token leaves the
  // cache unchanged and then falls through to the throw.
  store_google_token(state, answer);
  if (answer.is_object()) {
    const auto it = answer.find("access_token");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  throw core::AppError::invalid("Google returned no access token");
}

void store_google_token(const core::AppState& state, const nlohmann::json& answer) {
  if (!answer.is_object()) return;
  const auto it = answer.find("access_token");
  if (it == answer.end() || !it->is_string()) return;
  core::CachedToken token{it->get<std::string>(),
                          expiry_time(core::now_unix(), expires_in_of(answer))};
  std::lock_guard lock(state.google_token->mutex);
  state.google_token->token = std::move(token);
}

std::string google_api_url(const core::Settings& settings,
                           const std::vector<std::string_view>& segments) {
  std::string url = search_console_api_base(configured_google(settings));
  const bool special = core::starts_with(url, "https:") || core::starts_with(url, "http:");
  for (const auto segment : segments) append_segment(url, segment, special);
  return url;
}

std::string bearer_value(std::string_view access_token) {
  return fmt::format("Bearer {}", access_token);
}

}  // namespace kestrune::google
