// Reading the answers of outside JSON APIs, the same way for every service.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace kestrune::core {

// The JSON value of an answer. Throws AppError Upstream (status, the first 500 characters of the
// body) for a status outside 200-299, and AppError Invalid "invalid JSON from upstream: {}" for
// a body that is not one complete JSON value (an empty one included). Invalid UTF-8 is replaced
// by U+FFFD before parsing, so every string of the result can be dumped.
nlohmann::json read_upstream_json(const HttpResponse& response);

// Replaces every one of `secrets` in `text` with "[redacted]" in each form a request carries it
// and an echo may give it back: as is, form-encoded (a query string or a form body) and escaped
// inside a JSON string. Empty secrets are skipped.
void redact_secrets(std::string& text, std::span<const std::string_view> secrets);
void redact_secrets(std::string& text, std::initializer_list<std::string_view> secrets);

// read_upstream_json for the answer to a request that carried `secrets`: they are removed from
// every error text reading can produce (the body of an answer outside 200-299, before it is cut;
// the parser's description of a body that is not JSON, which quotes what it read). A successful
// answer is data and is read exactly as sent: a short secret may match any part of it.
nlohmann::json read_upstream_json(const HttpResponse& response,
                                  std::span<const std::string_view> secrets);
nlohmann::json read_upstream_json(const HttpResponse& response,
                                  std::initializer_list<std::string_view> secrets);

// The error text `text` of reading `body` (an answer to a request that carried `secrets`) with the
// secrets removed; when the body holds one, the parser's quote of the token it stopped in goes
// too, since it may hold part of a secret.
std::string redact_reading_error(std::string text, std::string_view body,
                                 std::span<const std::string_view> secrets);

}  // namespace kestrune::core
