// The keyword routes: the radar of a site with cached metrics, the metrics fetch of a site's
// queries, and the look-up (and optional fetch) of any keywords.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites/{domain}/keywords?min_impressions=&limit=&days=: min_impressions 5 (at least 1),
// limit 300 (1..1000), days 28 when absent.
Response api_get_keywords(const core::AppState& state, Request& request);
// POST /api/sites/{domain}/keywords/metrics?days=: {fetched, cached, skipped}.
Response api_fetch_site_keyword_metrics(const core::AppState& state, Request& request);
// POST /api/keyword-metrics with {keywords, fetch}: the cached metrics of the first 100 keywords,
// fetched first when `fetch` is true.
Response api_post_keyword_metrics(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
