// The opportunities scan route.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// POST /api/opportunities/scan with the JSON body ScanRequest {domain} (required text; the array
// form [domain] is read too): 200 with the ScanReport; 422 "Domain name cannot be empty" or
// "Could not connect to {domain}: {reason}".
Response api_scan_opportunities(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
