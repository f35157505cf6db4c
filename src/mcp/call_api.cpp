/*
 * Builds the bridge's HTTP client settings and turns one planned ApiCall into a single request to
 * the admin API, mapping what comes back into an ApiOutcome. The base URL loses its trailing
 * slashes before the call's path, which begins with "/api/", is appended, and the token travels
 * only in the Authorization header. There are three outcomes: a 2xx body, a failure naming the
 * status and its reason phrase, or a failure naming the configured base URL when no answer
 * arrived. Reason phrases come from a fixed table searched in order.
 */
#include "mcp/call_api.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"

namespace kestrune::mcp {

core::HttpClientConfig mcp_client_config() {
  core::HttpClientConfig config;
  config.timeout = std::chrono::seconds(60);
  config.user_agent.clear();  // curl then sends no User-Agent header at all
  config.follow_redirects = false;
  config.max_redirects = 0;
  return config;
}

ApiOutcome mcp_call_api(const McpContext& context, const ApiCall& call) {
  std::string_view base = context.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);

  core::HttpRequest request;
  // An answer whose body breaks off is still an answer: its body counts as empty.
  request.keep_head_on_body_failure = true;
  request.method = call.method;
  request.url = std::string(base) + call.path;
  request.headers.push_back({"Authorization", "Bearer " + context.token});
  // Content-Type goes out only with a body, so GET calls and body-less POSTs such as a sync or
  // sitemap submit send neither that header nor a body.
  if (call.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *call.body;
  }

  core::HttpResponse response;
  // An AppError reports its HTTP error's description when it carries one, else its own text; any
  // other standard exception reports what(). Both become failures that name the base URL exactly
  // as configured, trailing slash included.
  try {
    response = context.client->send(request);
  } catch (const core::AppError& e) {
    // The client's texts hold neither the URL nor a header, so the token cannot leak here.
    const std::string why = e.http_error() ? e.http_error()->description() : e.text();
    return {fmt::format("kestrune unreachable at {}: {}", context.base_url, why), true};
  } catch (const std::exception& e) {
    return {fmt::format("kestrune unreachable at {}: {}", context.base_url, e.what()), true};
  }

  std::string body = core::to_valid_utf8(response.body);
  // The range is inclusive on both ends: a 204 with no body answers "ok", while a 304 or 404 falls
  // through to the failure text, for example "kestrune answered 404 Not Found: " followed by the
  // cleaned body.
  if (response.status >= 200 && response.status <= 299) {
    if (body.empty()) body = "ok";
    return {std::move(body), false};
  }
  return {fmt::format("kestrune answered {} {}: {}", response.status,
                      http_reason_phrase(response.status), body),
          true};
}

std::string_view http_reason_phrase(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> k_phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The search is linear over a table kept in ascending code order; a status missing from it, such
  // as 306 or 599, gets the placeholder text instead.
  for (const auto& [code, phrase] : k_phrases)
    if (code == status) return phrase;
  return "<unknown status code>";
}

}  // namespace kestrune::mcp
