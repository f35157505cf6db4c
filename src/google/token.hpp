// Google access tokens (refreshed from the stored refresh token and cached in memory) and the
// addresses of Search Console API calls.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {
struct AppState;
struct GoogleConfig;
struct Settings;
}  // namespace kestrune::core

namespace kestrune::google {

// Google's built-in addresses, used when the matching GoogleConfig field is empty.
inline constexpr std::string_view k_google_token_endpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view k_search_console_api_base =
    "https://www.googleapis.com/webmasters/v3";
// The refusal of every Google operation while the OAuth client is not fully configured.
inline constexpr std::string_view k_google_not_configured =
    "Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)";
// The key/value entry holding the refresh token; its presence means "Google is connected".
inline constexpr std::string_view k_refresh_token_key = "google:refresh_token";

// The OAuth client's settings; throws AppError (Invalid) k_google_not_configured when the
// three settings are not all set.
const core::GoogleConfig& configured_google(const core::Settings& settings);

// True when the OAuth client is configured and a refresh token is stored (the store is read only
// when the client is configured). Throws AppError (Db) when the store cannot be read.
bool google_connected(const core::AppState& state);

// The token endpoint in use: the config's override when set, else Google's.
std::string google_token_endpoint(const core::GoogleConfig& config);
// The Search Console API base in use (no trailing "/"): the config's override when set, else
// Google's.
std::string search_console_api_base(const core::GoogleConfig& config);

// A valid access token: the cached one while its expires_at lies after the current second,
// else a new one from the token endpoint (refresh-token grant), which is then cached. Throws
// AppError: Invalid k_google_not_configured, Invalid "Google is not connected" (no refresh token
// stored), Db, Http, Upstream (a refused refresh), Invalid "invalid JSON from upstream: ..." or
// Invalid "Google returned no access token". The cache lock is never held across the database
// read or the request.
std::string google_access_token(const core::AppState& state);

// Caches the access token of a token answer until now + expires_in - 60 (expires_in 3600 when it
// is not a JSON integer that fits int64; the sum saturates). An answer that is not an object or
// has no string access_token leaves the cache as it was.
void store_google_token(const core::AppState& state, const nlohmann::json& answer);

// The Search Console API address made of the base and `segments`, each one appended as exactly
// one path segment: "." and ".." are skipped, tab/LF/CR dropped, and C0 controls, space, " # % /
// < > ? ` { } DEL, "\" and non-ASCII bytes percent-encoded (so a URL-prefix property becomes one
// segment with "%2F"). Throws AppError Invalid k_google_not_configured when Google OAuth is not
// configured.
std::string google_api_url(const core::Settings& settings,
                           const std::vector<std::string_view>& segments);

// The value of the Authorization header of a Search Console call: "Bearer {token}".
std::string bearer_value(std::string_view access_token);

}  // namespace kestrune::google
