// The Search Console sync routes of a site: start a background sync, and follow it.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// POST /api/sites/{domain}/gsc/sync?days=N: 202 {"days": n, "status": "started"} once the site
// has a property, Google is connected and no sync of the site runs; the sync goes on in the
// background. Without `days`: 480 for a site with no stored rows, else 28.
Response api_start_gsc_sync(const core::AppState& state, Request& request);
// GET /api/sites/{domain}/gsc/sync: 200 {"last_sync": ..., "progress": ...}, each null when
// there is none.
Response api_get_gsc_sync(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
