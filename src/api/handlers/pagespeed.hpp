// The PageSpeed endpoints: start runs of a site's pages in the background, and list the results.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// POST /api/sites/{domain}/pagespeed, optional body {"urls": [...], "strategy": ...} read only
// when a Content-Type is sent. Without URLs the site's ten top pages of the last 28 days, or else
// its home page; at most the first 25 URLs. 202 {"status": "started", "urls": n} once the runs
// are handed to a background task; 422 "{url} is not on {domain}" for the first URL off the site,
// and nothing is started.
Response api_start_pagespeed(const core::AppState& state, Request& request);

// GET /api/sites/{domain}/pagespeed: 200, the latest result of each page and strategy, worst
// first (results without a score before all others).
Response api_list_pagespeed(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
