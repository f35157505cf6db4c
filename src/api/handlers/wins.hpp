// The Search Console report routes of a site: quick wins and the page report.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites/{domain}/wins?min_impressions=&limit=&days=: the quick-wins report, with
// min_impressions 20 (at least 1), limit 50 (1..500) and days 28 when absent.
Response api_get_wins(const core::AppState& state, Request& request);
// GET /api/sites/{domain}/page?url=&days=: the page report of `url` (required) over days 28 when
// absent.
Response api_get_page_report(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
