// A fake AI engine on 127.0.0.1 that speaks all three wire formats, one base URL per engine of
// the engine table ("{server}/openai", "{server}/anthropic", ...), and settings or environment
// variables that point the engines at it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.hpp"
#include "support/env.hpp"
#include "support/fake_server.hpp"

namespace kestrune::testing {

// The wire format of each engine of the engine table.
inline core::EngineKind engine_kind(const std::string& name) {
  if (name == "anthropic") return core::EngineKind::AnthropicMessages;
  if (name == "gemini") return core::EngineKind::GeminiGenerate;
  return core::EngineKind::OpenAiChat;
}

// A well-formed reply of format `kind` holding `text` and naming `urls` as its sources.
inline std::string engine_reply(core::EngineKind kind, const std::string& text,
                                const std::vector<std::string>& urls = {}) {
  using nlohmann::json;
  switch (kind) {
    case core::EngineKind::OpenAiChat:
      return json{
          {"id", "chatcmpl-1"},
          {"choices", json::array({json{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", text}}},
                                        {"finish_reason", "stop"}}})},
          {"citations", urls}}
          .dump();
    case core::EngineKind::AnthropicMessages: {
      json citations = json::array();
      for (const auto& u : urls)
        citations.push_back({{"type", "web_search_result_location"}, {"url", u}});
      return json{{"type", "message"},
                  {"role", "assistant"},
                  {"content",
                   json::array({json{{"type", "text"}, {"text", text}, {"citations", citations}}})},
                  {"stop_reason", "end_turn"}}
          .dump();
    }
    case core::EngineKind::GeminiGenerate: {
      json chunks = json::array();
      for (const auto& u : urls) chunks.push_back({{"web", {{"uri", u}}}});
      return json{{"candidates",
                   json::array({json{
                       {"content", {{"role", "model"}, {"parts", json::array({{{"text", text}}})}}},
                       {"groundingMetadata", {{"groundingChunks", chunks}}}}})}}
          .dump();
    }
  }
  return {};
}

// One question as the fake received it.
struct EngineCall {
  std::string engine;  // the engine name of the base URL used ("openai", ...)
  core::EngineKind kind;
  std::string prompt;
  support::FakeRequest request;
};

class FakeEngine {
 public:
  using Answer = std::function<support::FakeResponse(const EngineCall&)>;

  static constexpr const char* k_names[] = {"perplexity", "openai",  "anthropic",
                                            "gemini",     "mistral", "deepseek"};

  // Every engine answers with engine_reply(kind, "Answer to: {prompt}") until set_answer.
  FakeEngine() {
    for (const char* name : k_names) {
      if (engine_kind(name) == core::EngineKind::GeminiGenerate) continue;  // per model
      const std::string path = engine_kind(name) == core::EngineKind::AnthropicMessages
                                   ? fmt_path(name, "/v1/messages")
                                   : fmt_path(name, "/chat/completions");
      serve(path, name);
    }
  }

  // Replaces the answer of every engine.
  void set_answer(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
  }

  // "{server}/{name}": the base URL of engine `name`.
  std::string base_url(const std::string& name) const { return server.url("/" + name); }

  // Engine `name` of the table pointed at this fake, with key "key-{name}-SECRET". A Gemini
  // model is served from here on.
  core::Engine engine(const std::string& name, std::string model, bool web_search = true) {
    core::Engine e;
    e.name = name;
    e.model = std::move(model);
    e.api_key = "key-" + name + "-SECRET";
    e.base_url = base_url(name);
    e.web_search = web_search;
    e.kind = engine_kind(name);
    if (e.kind == core::EngineKind::GeminiGenerate) serve_gemini_model(e.model);
    return e;
  }

  // Sets SEO_{NAME}_API_KEY ("key-{name}-SECRET"), SEO_{NAME}_BASE_URL and, when given,
  // SEO_{NAME}_MODEL, so that the configured engine `name` reaches this fake.
  void configure(ScopedEnv& env, const std::string& name, const std::string& model = {}) {
    std::string upper;
    for (char c : name) upper.push_back(static_cast<char>(c - 'a' + 'A'));
    env.set("SEO_" + upper + "_API_KEY", "key-" + name + "-SECRET");
    env.set("SEO_" + upper + "_BASE_URL", base_url(name));
    if (!model.empty()) env.set("SEO_" + upper + "_MODEL", model);
    if (engine_kind(name) == core::EngineKind::GeminiGenerate)
      serve_gemini_model(model.empty() ? "gemini-2.5-flash" : model);
  }

  void serve_gemini_model(const std::string& model) {
    serve(fmt_path("gemini", "/models/" + model + ":generateContent"), "gemini");
  }

  // The questions received so far, in arrival order.
  std::vector<EngineCall> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  static std::string fmt_path(const std::string& name, const std::string& rest) {
    return "/" + name + rest;
  }

  static std::string prompt_of(core::EngineKind kind, const std::string& body) {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json::json_pointer at(kind == core::EngineKind::GeminiGenerate
                                              ? "/contents/0/parts/0/text"
                                              : "/messages/0/content");
    if (j.is_discarded() || !j.contains(at) || !j.at(at).is_string()) return {};
    return j.at(at).get<std::string>();
  }

  void serve(const std::string& path, const std::string& name) {
    server.on(path, [this, name](const support::FakeRequest& r) {
      EngineCall call{name, engine_kind(name), prompt_of(engine_kind(name), r.body), r};
      Answer answer;
      {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        answer = m_answer;
      }
      if (answer) return answer(call);
      return support::FakeResponse::json(engine_reply(call.kind, "Answer to: " + call.prompt));
    });
  }

  mutable std::mutex m_mutex;
  Answer m_answer;
  std::vector<EngineCall> m_calls;

 public:
  // Declared last: it stops (and its handlers end) before the members above go.
  support::FakeServer server;
};

}  // namespace kestrune::testing
