// GET /api/status: what this installation can do (never a secret, only whether each key is set).
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// 200 with ahrefs, dataforseo, engines, google_configured, google_connected, moz, openpagerank
// and schedule, keys sorted. Reads "google:refresh_token" only when Google OAuth is configured.
Response api_status(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
