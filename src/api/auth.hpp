// The bearer-token check that opens every admin route but the OAuth callback.
#pragma once

#include "api/http.hpp"
#include "core/settings.hpp"

namespace kestrune::api {

// Proof that the token check passed; handlers take it before reading anything else.
struct AdminAuth {};

// Checks the first `authorization` header against the configured token. Throws ApiError 404
// "admin API disabled (no api token configured)" when no token is configured, and 401
// "unauthorized" unless the header is visible ASCII, starts with exactly "Bearer " and the rest
// equals the token (compared in constant time for a given length). Looks at nothing else.
AdminAuth require_admin_token(const Request& request, const core::Settings& settings);

// True when `a` and `b` are equal, taking the same time for every pair of equal-length inputs.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kestrune::api
