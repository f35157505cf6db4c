// The coach routes: the presence audit and the growth plan of any domain. Each request waits for
// its report; neither report fails, so every request past the token and input checks gets 200.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/coach/audit?domain=&sitemap=: the AuditReport of `domain` (the default coach domain
// when absent or cleaned to nothing), `sitemap` as the first sitemap candidate. 400 when a known
// parameter is repeated.
Response api_get_coach_audit(const core::AppState& state, Request& request);
// GET /api/coach/strategy?domain=&sitemap=: the StrategyReport, with the same query.
Response api_get_coach_strategy(const core::AppState& state, Request& request);
// POST /api/coach/audit with the JSON body CoachPostReq {domain, sitemap} (both optional texts,
// null meaning absent): the StrategyReport, not the audit.
Response api_post_coach_audit(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
