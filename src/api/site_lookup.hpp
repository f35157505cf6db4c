// The site named by a route's {domain} path segment.
#pragma once

#include <string_view>

#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::api {

// The site registered under normalize_domain(domain). Throws ApiError 404 "site not found" when
// there is none, and the database error when the lookup fails.
db::Site require_site(const core::AppState& state, std::string_view domain);

}  // namespace kestrune::api
