// The submission profile of a site: read it, and replace it whole.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites/{domain}/profile: 200 with the profile's 21 fields (the default one while none
// is stored); 404 for an unknown site.
Response api_get_profile(const core::AppState& state, Request& request);

// PATCH /api/sites/{domain}/profile with the whole profile as JSON (an object, or an array in
// field order; absent fields are cleared): 200 with the profile as stored; 404 for an unknown
// site; 422 "invalid URL: {}" or "not an http(s) URL: {}" for the first bad URL field.
Response api_save_profile(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
