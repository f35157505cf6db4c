// The process configuration, read once from SEO_ environment variables at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The DataForSEO account. The environment copy is read by dataforseo/ (added to Settings by the
// composition root); a copy saved through the admin API wins over it whenever it reads back.
struct DataForSeoConfig {
  std::string login;
  std::string password;
  std::int64_t location_code = 2840;
  std::string language_code = "en";
  std::uint64_t max_keywords = 500;
  // Never stored: filled on loading from Settings::dataforseo_base (empty outside tests, which
  // means the built-in DataForSEO API base).
  std::string base_url;
};

struct Settings {
  std::vector<Engine> engines;
  std::optional<std::string> api_token;  // set only by `serve` (at least 16 bytes)
  std::optional<GoogleConfig> google;
  std::optional<std::string> openpagerank_key;
  std::optional<std::string> ahrefs_key;
  std::optional<std::pair<std::string, std::string>> moz;  // access id, secret key
  std::optional<DataForSeoConfig> dataforseo;              // the environment copy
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
// The settings record without the DataForSEO environment copy (the composition root adds it), with
// no API token and schedule off.
Settings settings_from_env();

}  // namespace kestrune::core
