// The global list of blocked directory domains.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/backlinks/blocked: 200 with the blocked domains ({"domain", "reason", "created_at"})
// in domain order.
Response api_list_blocked(const core::AppState& state, Request& request);

// POST /api/backlinks/blocked with {"domain", "reason"?}: 200 {"removed": n} with the number of
// directories deleted; 422 "invalid domain: {}".
Response api_block_domain(const core::AppState& state, Request& request);

// DELETE /api/backlinks/blocked/{domain}: 204, or 404 "not blacklisted"; the directory catalog is
// refreshed either way.
Response api_unblock_domain(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
