// The process configuration, read once from SEO_ environment variables at start-up.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kestrune::core {

enum class EngineKind { OpenAiChat, AnthropicMessages, GeminiGenerate };

// One configured AI engine.
struct Engine {
  std::string name;  // table name, lower case ("perplexity", "openai", ...)
  std::string model;
  std::string api_key;   // untrimmed, as set
  std::string base_url;  // without trailing "/"
  bool web_search = true;
  EngineKind kind = EngineKind::OpenAiChat;
};

struct GoogleConfig {
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::optional<std::string> pagespeed_key;
  // Built-in Google addresses when empty; only tests fill these to reach local fakes.
  std::string auth_endpoint;
  std::string token_endpoint;
  std::string revoke_endpoint;
  std::string api_base;
  std::string pagespeed_endpoint;

  // Google OAuth is usable only when the client id, secret and redirect URI are all set.
  bool configured() const {
    return !client_id.empty() && !client_secret.empty() && !redirect_uri.empty();
  }
};

// Settings that belong to a feature module, one record per type. The composition root reads each
// feature's record with the feature's own reader and stores it here; the feature reads it back by
// its type. core knows none of the types.
class FeatureSettings {
 public:
  template <class T>
  void set(T value) {
    m_records[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
  }
  // The stored record of type T, or null when none was stored.
  template <class T>
  const T* get() const {
    auto it = m_records.find(std::type_index(typeid(T)));
    return it == m_records.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<const void>> m_records;
};

struct Settings {
  std::vector<Engine> engines;
  std::optional<std::string> api_token;  // set only by `serve` (at least 16 bytes)
  std::optional<GoogleConfig> google;
  std::optional<std::string> openpagerank_key;
  std::optional<std::string> ahrefs_key;
  std::optional<std::pair<std::string, std::string>> moz;  // access id, secret key
  FeatureSettings features;                                // DataForSEO, ...
  bool schedule = false;
  // Built-in provider bases when empty; only tests fill these to reach local fakes.
  std::string openpagerank_base;
  std::string ahrefs_base;
  std::string moz_base;
  std::string dataforseo_base;

  bool google_configured() const { return google && google->configured(); }
};

// The variable trimmed of Unicode white space; none when unset, not valid UTF-8 or blank.
std::optional<std::string> env_trimmed(const char* name);
// The variable untrimmed; none when unset, not valid UTF-8 or blank once trimmed.
std::optional<std::string> env_blank_tested(const char* name);

// The Google settings: OAuth client (all three variables or none) and the PageSpeed key.
std::optional<GoogleConfig> google_config_from_env();
// "SEO_{NAME}_{suffix}" for an engine, by the blank-test rule.
std::optional<std::string> engine_env_var(std::string_view engine_name, std::string_view suffix);
// The configured AI engines in table order (perplexity, openai, anthropic, gemini, mistral,
// deepseek): one per engine whose API key is set.
std::vector<Engine> configured_engines();
// The settings record without the feature records (the composition root adds those), with no API
// token and schedule off.
Settings settings_from_env();

}  // namespace kestrune::core
