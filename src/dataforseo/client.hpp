// The one way the program talks to the DataForSEO API: HTTP Basic authentication over the general
// client, JSON task bodies, and the task envelope of every answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/app_state.hpp"
#include "dataforseo/config.hpp"

namespace kestrune::dataforseo {

// DataForSEO's version-3 API root, used when the settings carry no base.
inline constexpr std::string_view k_default_base = "https://api.dataforseo.com/v3";

// Sends one request to the base of `config` followed directly by `path` ("/appendix/user_data"),
// with the Basic credentials of `config` and, when `body` is not null, its compact JSON text as
// "application/json" (a POST; a GET otherwise). Returns the parsed answer. Throws AppError: Http
// for a transport failure, Upstream for a status outside 200-299, Invalid "invalid JSON from
// upstream: {}". No error text holds the password: the service's echo of it is redacted.
nlohmann::json dataforseo_request(const core::AppState& state, const DataForSeoConfig& config,
                                  std::string_view path, const nlohmann::json& body);

// The first result of the first task when the task's status_code (else the top-level one) is
// the integer 20000; null when that task has no result. Any other code (0 when there is none)
// throws AppError Upstream 502 "DataForSEO {code}: {message}", the message being the task's
// status_message, else the top-level one, else "no result".
const nlohmann::json& dataforseo_result(const nlohmann::json& answer);

}  // namespace kestrune::dataforseo
