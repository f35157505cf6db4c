// The admin server's own request and answer types, free of the HTTP library, plus the two error
// values a handler throws to answer early: a plain-text refusal of a request reader and a JSON
// error answer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::api {

// The largest request body any route accepts, in bytes.
inline constexpr std::size_t k_body_limit = 65'536;

// How the connection delivered the request body.
enum class BodyState {
  Complete,  // `body` holds all of it
  TooLarge,  // a body without a declared length grew past the limit; `body` is cut short
  Failed,    // the transport failed while reading; `body_error` says how
  Unread,    // the route reads no body, so none was read; `body` is empty
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string path;    // raw path, still percent-encoded
  std::string query;   // raw query string after "?", empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  BodyState body_state = BodyState::Complete;
  std::string body_error;
  // Filled by the router: the named segments of the matched pattern, still percent-encoded.
  std::vector<std::pair<std::string_view, std::string>> params;

  // The value of the first header named `name` (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // A compact JSON body with the content type "application/json".
  static Response json(unsigned status, std::string body);
  // A plain-text body with the content type "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string body);
  // No body and no content type.
  static Response empty(unsigned status);
};

// A refusal by a request reader (body, query, path): answered as plain text.
struct Rejection : std::runtime_error {
  Rejection(unsigned status, std::string text)
      : std::runtime_error(std::move(text)), status(status) {}
  unsigned status;
};

// The admin API's error answer: a JSON object {"error": message} with `status`.
struct ApiError : std::runtime_error {
  ApiError(unsigned status, std::string message)
      : std::runtime_error(std::move(message)), status(status) {}
  unsigned status;
  std::string_view message() const { return what(); }
};

}  // namespace kestrune::api
