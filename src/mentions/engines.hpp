// The three wire formats of the AI answer engines: one question in, the engine's answer out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/settings.hpp"

namespace kestrune::mentions {

// What one engine answered to one question.
struct EngineAnswer {
  std::string text;               // the answer text; may be empty
  std::vector<std::string> urls;  // the URLs the reply names (Gemini: source titles too), in
                                  // the order gathered; not checked, trimmed or de-duplicated
};

// Sends `prompt`, unchanged, as the only message to `engine` in its wire format (one request,
// never retried) and reads the answer. Throws AppError: Http when the request cannot be sent or
// the answer not received (a base URL that does not make a valid URL included); Upstream with
// the status and the first 500 characters of the body for a status outside 200-299; Invalid
// "invalid JSON from upstream: {}" for a body that is not JSON; the Anthropic refusal above. The
// engine's API key never appears in an error text, even when the engine echoes it: it is replaced
// by "[redacted]". A successful answer is returned as the engine wrote it.
EngineAnswer ask_engine(const core::HttpClient& client, const core::Engine& engine,
                        std::string_view prompt);

// Reads one received answer in the wire format of `kind`, as ask_engine does after sending (no
// key to redact). Throws the Upstream and Invalid errors above.
EngineAnswer read_engine_answer(core::EngineKind kind, const core::HttpResponse& response);

}  // namespace kestrune::mentions
