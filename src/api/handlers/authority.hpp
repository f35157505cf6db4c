// The domain authority routes: the Open PageRank refresh of directory and site domains, and the
// watched domains with their authority history.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// POST /api/backlinks/authority: scores every directory and site domain, then answers
// {"domains": n}; 422 without an Open PageRank key.
Response api_refresh_directory_authority(const core::AppState& state, Request& request);
// GET /api/authority: the summary of every tracked domain.
Response api_list_authority(const core::AppState& state, Request& request);
// POST /api/authority {"domain": text}: watches the domain, snapshots it alone and answers
// {"domain", "history"} with today's row; 422 "not a domain: {}" for a text that is none.
Response api_watch_domain(const core::AppState& state, Request& request);
// POST /api/authority/check: snapshots every tracked domain; {"domains": n}.
Response api_check_authority(const core::AppState& state, Request& request);
// GET /api/authority/{domain}: the newest 104 history rows, oldest first (empty when none).
Response api_authority_history(const core::AppState& state, Request& request);
// DELETE /api/authority/{domain}: stops watching the domain; 204, or 404 "not watched".
Response api_unwatch_domain(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
