/*
 * Builds one HTTP request per engine kind and reads the reply back into an EngineAnswer.
 * build_request picks the URL, auth headers and body by EngineKind, and dump serialises the body.
 * ask_engine sends the request and hands the checked JSON to read_reply, which picks one reader
 * per wire format. The readers walk the reply through member, element and at_path, which return
 * nullptr at any missing or mistyped step, so an unexpected shape gives empty text or fewer URLs
 * instead of an exception; only an Anthropic refusal stop reason throws.
 */
#include "mentions/engines.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/upstream.hpp"

namespace kestrune::mentions {

namespace {

using core::EngineKind;
using nlohmann::json;

// Sent as the output token limit for all three kinds, under each format's own member name.
constexpr int k_max_output_tokens = 2048;
constexpr std::string_view k_anthropic_version = "2023-06-01";
constexpr std::string_view k_fallback_beta = "server-side-fallback-2026-07-01";

// Models that Anthropic may answer with a server-side fallback model when they are busy.
bool wants_fallback(std::string_view model) {
  // Matched as prefixes, so a model name with any suffix after one of these also gets the fallback
  // header and body member.
  for (std::string_view prefix : {"claude-opus-5", "claude-fable-5-1", "claude-sonnet-5-5"})
    if (model.starts_with(prefix)) return true;
  return false;
}

// The web search tool version that the model understands.
std::string_view anthropic_tool_version(std::string_view model) {
  // Prefix checks: a model starting with either string gets the older tool type, and every other
  // model gets the newer one.
  if (model.starts_with("claude-haiku") || model.starts_with("claude-3"))
    return "web_search_20250305";
  return "web_search_20260209";
}

json user_message(std::string_view prompt) {
  return json::array({json{{"content", std::string(prompt)}, {"role", "user"}}});
}

// nlohmann::json keeps object members in a std::map, so every object is written in name order.
std::string dump(const json& body) {
  // Indent -1 gives compact output, and the replace handler substitutes invalid UTF-8 in the
  // prompt or model instead of throwing, so serialising a request never fails on text encoding.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

core::HttpRequest build_request(const core::Engine& engine, std::string_view prompt) {
  core::HttpRequest request;
  request.method = "POST";
  json body;
  switch (engine.kind) {
    case EngineKind::OpenAiChat:
      request.url = fmt::format("{}/chat/completions", engine.base_url);
      request.headers.push_back({"Authorization", fmt::format("Bearer {}", engine.api_key)});
      body["max_tokens"] = k_max_output_tokens;
      body["messages"] = user_message(prompt);
      body["model"] = engine.model;
      break;
    case EngineKind::AnthropicMessages: {
      const bool fallback = wants_fallback(engine.model);
      request.url = fmt::format("{}/v1/messages", engine.base_url);
      request.headers.push_back({"x-api-key", engine.api_key});
      request.headers.push_back({"anthropic-version", std::string(k_anthropic_version)});
      // The beta header and the "fallbacks" body member go together, and both appear only for
      // models that wants_fallback accepts.
      if (fallback) request.headers.push_back({"anthropic-beta", std::string(k_fallback_beta)});
      if (fallback) body["fallbacks"] = "default";
      body["max_tokens"] = k_max_output_tokens;
      body["messages"] = user_message(prompt);
      body["model"] = engine.model;
      // Without web_search the body has no tools member at all.
      if (engine.web_search) {
        body["tools"] =
            json::array({json{{"max_uses", 3},
                              {"name", "web_search"},
                              {"type", std::string(anthropic_tool_version(engine.model))}}});
      }
      break;
    }
    case EngineKind::GeminiGenerate:
      // The model goes in the path here, not in the body, so Gemini bodies have no model member.
      request.url = fmt::format("{}/models/{}:generateContent", engine.base_url, engine.model);
      request.headers.push_back({"x-goog-api-key", engine.api_key});
      body["contents"] = json::array(
          {json{{"parts", json::array({json{{"text", std::string(prompt)}}})}, {"role", "user"}}});
      body["generationConfig"] = json{{"maxOutputTokens", k_max_output_tokens}};
      if (engine.web_search) {
        body["tools"] = json::array({json{{"google_search", json::object()}}});
      }
      break;
  }
  // Added after the engine's auth headers, for every kind.
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump(body);
  return request;
}

// The member `name` of `value` when `value` is an object holding it; else nullptr.
const json* member(const json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

// Element `index` of `value` when `value` is an array that long; else nullptr.
const json* element(const json* value, std::size_t index) {
  if (value == nullptr || !value->is_array() || index >= value->size()) return nullptr;
  return &(*value)[index];
}

// The value at the end of `path` (member names) from `value`, or nullptr.
const json* at_path(const json* value, std::initializer_list<std::string_view> path) {
  // Once a step yields nullptr, every later member call also returns nullptr, so a missing link
  // anywhere ends the walk with nullptr.
  for (std::string_view name : path) value = member(value, name);
  return value;
}

const std::string* as_string(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Calls f(element) for every element of `value` when it is an array.
template <class F>
void for_each_element(const json* value, F&& f) {
  if (value == nullptr || !value->is_array()) return;
  for (const json& e : *value) f(e);
}

void append_string(std::vector<std::string>& out, const json* value) {
  if (const std::string* s = as_string(value)) out.push_back(*s);
}

EngineAnswer read_openai(const json& reply) {
  EngineAnswer answer;
  // Only the first choice is read: with {"choices":[]}, element returns nullptr, the text stays
  // empty and no error is raised.
  const json* content = at_path(element(member(&reply, "choices"), 0), {"message", "content"});
  if (const std::string* s = as_string(content)) answer.text = *s;
  for_each_element(member(&reply, "citations"),
                   [&](const json& e) { append_string(answer.urls, &e); });
  // URLs come first from the top-level citations array and then from the search_results objects;
  // entries that are not strings are skipped.
  for_each_element(member(&reply, "search_results"), [&](const json& e) {
    if (e.is_object()) append_string(answer.urls, member(&e, "url"));
  });
  return answer;
}

EngineAnswer read_anthropic(const json& reply) {
  const std::string* stop = as_string(member(&reply, "stop_reason"));
  // Status 200 marks a reply that arrived fine but was a refusal; any other stop reason falls
  // through to normal reading.
  if (stop != nullptr && *stop == "refusal")
    throw core::AppError::upstream(200, "model declined to answer");
  EngineAnswer answer;
  for_each_element(member(&reply, "content"), [&](const json& block) {
    const std::string* type = as_string(member(&block, "type"));
    if (type == nullptr) return;
    if (*type == "text") {
      // Text from every text block is joined without a separator, in block order.
      if (const std::string* s = as_string(member(&block, "text"))) answer.text += *s;
      for_each_element(member(&block, "citations"), [&](const json& c) {
        if (c.is_object()) append_string(answer.urls, member(&c, "url"));
      });
    } else if (*type == "web_search_tool_result") {
      for_each_element(member(&block, "content"), [&](const json& r) {
        if (r.is_object()) append_string(answer.urls, member(&r, "url"));
      });
    }
  });
  return answer;
}

EngineAnswer read_gemini(const json& reply) {
  EngineAnswer answer;
  const json* candidate = element(member(&reply, "candidates"), 0);
  for_each_element(at_path(candidate, {"content", "parts"}), [&](const json& part) {
    if (const std::string* s = as_string(member(&part, "text"))) answer.text += *s;
  });
  for_each_element(at_path(candidate, {"groundingMetadata", "groundingChunks"}),
                   [&](const json& chunk) {
                     // member(nullptr, ...) returns nullptr, so a chunk without a web object adds
                     // nothing.
                     const json* web = member(&chunk, "web");
                     append_string(answer.urls, member(web, "title"));
                     append_string(answer.urls, member(web, "uri"));
                   });
  return answer;
}

EngineAnswer read_reply(EngineKind kind, const json& reply) {
  switch (kind) {
    case EngineKind::OpenAiChat:
      return read_openai(reply);
    case EngineKind::AnthropicMessages:
      return read_anthropic(reply);
    case EngineKind::GeminiGenerate:
      return read_gemini(reply);
  }
  // Reached only for a kind value outside the three cases, and gives an empty answer.
  return {};
}

}  // namespace

EngineAnswer ask_engine(const core::HttpClient& client, const core::Engine& engine,
                        std::string_view prompt) {
  const core::HttpRequest request = build_request(engine, prompt);
  const std::string& key = engine.api_key;

  // An engine may echo the key in an error body: it never reaches an error text. A successful
  // answer is the engine's text and is read as sent.
  return read_reply(engine.kind, core::read_upstream_json(client.send(request), {key}));
}

EngineAnswer read_engine_answer(core::EngineKind kind, const core::HttpResponse& response) {
  return read_reply(kind, core::read_upstream_json(response));
}

}  // namespace kestrune::mentions
