// Reading the answers of outside JSON APIs, the same way for every service.
#pragma once

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"

namespace kestrune::core {

// The JSON value of an answer. Throws AppError Upstream (status, the first 500 characters of the
// body) for a status outside 200-299, and AppError Invalid "invalid JSON from upstream: {}" for
// a body that is not one complete JSON value (an empty one included). Invalid UTF-8 is replaced
// by U+FFFD before parsing, so every string of the result can be dumped.
nlohmann::json read_upstream_json(const HttpResponse& response);

}  // namespace kestrune::core
