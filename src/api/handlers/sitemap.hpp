// The sitemap endpoints of a site: set its sitemap URL, start a check in the background, and read
// the sitemap report.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// PATCH /api/sites/{domain}/sitemap, body {"url": text}: 200 {"sitemap_url": stored or null}.
// 404 for an unknown site; 422 "invalid sitemap URL" or "the sitemap must be an http(s) URL on
// {domain}".
Response api_set_sitemap(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/sitemap/check: 202 {"status": "started"} with the check running in the
// background; 404 for an unknown site; 409 while a check of the site is in progress.
Response api_start_sitemap_check(const core::AppState& state, Request& request);

// GET /api/sites/{domain}/sitemap: 200 with the sitemap report; 404 for an unknown site.
Response api_get_sitemap(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
