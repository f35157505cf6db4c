// The bearer-token check the router runs before every admin route (all but the OAuth callback).
#pragma once

#include <memory>

#include "api/http.hpp"
#include "api/router.hpp"
#include "core/settings.hpp"

namespace kestrune::api {

// Checks the first `authorization` header against the configured token. Throws ApiError 404
// "admin API disabled (no api token configured)" when no token is configured, and 401
// "unauthorized" unless the header is visible ASCII, starts with exactly "Bearer " and the rest
// equals the token (compared in constant time for a given length). Looks at nothing else.
void require_admin_token(const Request& request, const core::Settings& settings);

// The router's gate for admin routes: require_admin_token over `settings`.
AdminGate admin_token_gate(std::shared_ptr<const core::Settings> settings);

// True when `a` and `b` are equal, taking the same time for every pair of equal-length inputs.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kestrune::api
