// The status route's JSON form.
#pragma once

#include <string>

#include "status/status.hpp"

namespace kestrune::status {

// Compact JSON, keys sorted: engines [{model, name, web_search}], google_configured,
// google_connected, schedule, openpagerank, ahrefs, moz, dataforseo ({language_code,
// location_code, login, max_keywords, source} or null).
std::string app_status_to_json(const AppStatus& status);

}  // namespace kestrune::status
