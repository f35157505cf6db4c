// The Google OAuth connection (authorization-code flow): the consent address with its one-time
// state, the callback that exchanges the code and stores the refresh token, and disconnecting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace kestrune::google {

// Google's built-in consent and revocation endpoints and the read-and-write Search Console scope.
inline constexpr std::string_view k_google_auth_endpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view k_google_revoke_endpoint = "https://oauth2.googleapis.com/revoke";
inline constexpr std::string_view k_search_console_scope =
    "https://www.googleapis.com/auth/webmasters";
// Seconds an OAuth state stays valid after its creation.
inline constexpr std::int64_t k_oauth_state_ttl = 600;

// 48 lower-case hex digits from 24 bytes of the operating system's CSPRNG (getrandom).
std::string new_oauth_state();

// The consent address: stores a new state row and returns the authorization endpoint with
// client_id, redirect_uri, response_type, scope, access_type, prompt, include_granted_scopes and
// state, form-encoded in that order. Throws AppError Invalid (not configured) or Db.
std::string google_auth_url(const core::AppState& state);

// Deletes the OAuth states created k_oauth_state_ttl seconds or more before `now`; errors are
// ignored (the next call tries again, and the callback refuses an expired state anyway).
void delete_expired_oauth_states(db::Pool& pool, std::int64_t now);

// The callback's parameters, as received.
struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Completes a connection: refuses Google's error, a missing code or state, a missing
// configuration, and a state that was never issued, already used or 600 seconds old (the state
// is consumed by one statement); exchanges the code, stores the refresh token and caches the
// access token. Throws AppError whose display text is what the callback page shows.
void complete_google_connection(const core::AppState& state, const OAuthCallback& callback);

// The callback's HTML page, with "&", "<" and ">" of both texts escaped.
std::string oauth_result_page(std::string_view title, std::string_view message);

// Revokes the stored refresh token at Google (outcome ignored), deletes it and empties the token
// cache. Nothing is sent when no token is stored. Throws AppError Db (then the cache is kept).
void disconnect_google(const core::AppState& state);

}  // namespace kestrune::google
