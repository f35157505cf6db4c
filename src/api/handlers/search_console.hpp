// The Search Console endpoints that wait for Google within the request: the property list and
// the sitemap submission.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/google/properties: 200 with Google's `siteEntry` array as sent ([] without one).
// 422 when Google OAuth is not configured or not connected; 502 when Google fails.
Response api_google_properties(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/sitemap/submit: 200 {"submitted": [sitemap URL]}. 404 for an
// unknown site; 422 without a property, without a Google connection, without a known sitemap,
// or when Google refuses the submission (403); 502 for other failures of Google.
Response api_submit_sitemap(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
