// The Google connection routes: the consent address, the OAuth callback page and disconnecting.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/google/auth-url: 200 {"url": consent address}; 422 when Google OAuth is not
// configured.
Response api_google_auth_url(const core::AppState& state, Request& request);
// GET /oauth/google/callback (no token check): 200 "Search Console connected" or 400 "Connection
// failed" HTML page; a query given a parameter twice is the query reader's 400.
Response oauth_google_callback(const core::AppState& state, Request& request);
// DELETE /api/google: revokes and forgets the connection, 204.
Response api_google_disconnect(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
