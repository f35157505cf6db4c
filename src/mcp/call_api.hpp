// The one place where the MCP bridge talks to the network: one request to the admin API of a
// running `serve`, and its outcome as the text a tool answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace kestrune::mcp {

// What the `mcp` command hands to the bridge; never changed while the bridge runs.
struct McpContext {
  std::string base_url;  // exactly as configured, a trailing "/" included
  std::string token;     // may be empty: "Bearer " is still sent
  std::shared_ptr<const core::HttpClient> client;
};

// The bridge's own client: 60 s for each whole exchange, no user agent, no redirect followed (so
// the token never reaches another host).
core::HttpClientConfig mcp_client_config();

// The request planned for one tool call.
struct ApiCall {
  std::string method;               // "GET", "POST" or "PATCH"
  std::string path;                 // begins with "/api/", query string included
  std::optional<std::string> body;  // compact JSON text, sent as application/json
};

// The outcome of a call: the text the tool answers, and whether it is a failure.
struct ApiOutcome {
  std::string text;
  bool failed = false;
};

// Sends `call` to the admin API at the context's base URL (trailing "/" removed) with the bearer
// token. A 2xx answer gives its body ("ok" when empty); another status fails with "kestrune
// answered {status} {reason}: {body}"; no answer (nothing listening, a URL or token that cannot
// be sent, a time-out, a body cut off) fails with "kestrune unreachable at {base_url}: {why}".
ApiOutcome mcp_call_api(const McpContext& context, const ApiCall& call);

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace kestrune::mcp
