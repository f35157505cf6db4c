// The secrets sweep: every route and every command that reaches an outside service runs against
// one fake on 127.0.0.1 standing in for Google, PageSpeed, the AI engines, the authority providers
// and DataForSEO, first answering with success, then with error answers that echo the whole
// request back (method, target, headers, body). Every secret has a distinctive value; none of
// them, in any of the forms it travels in, may then appear in a log line, an admin API answer
// (body or header), a command's output or error, or a text column of the database (the settings
// records that exist to hold them aside).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/build_router.hpp"
#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "cli/cli_error.hpp"
#include "cli/grammar.hpp"
#include "cli/run.hpp"
#include "core/base64.hpp"
#include "core/task_pool.hpp"
#include "core/token_cache.hpp"
#include "dataforseo/config.hpp"
#include "dataforseo/fake_dataforseo.hpp"
#include "db/pool.hpp"
#include "google/fake_google.hpp"
#include "google/token.hpp"
#include "mentions/fake_engine.hpp"
#include "support/env.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using testing::TestServer;

// The secrets. Some hold characters that percent-encoding and JSON escaping change, as real
// keys and tokens do ("/", "+", "=").
constexpr const char* k_api_token = "ADMIN-token-SWEEP-7f3c9a21e5";
constexpr const char* k_client_secret = "GOCSPX-client/secret+SWEEP=1";
constexpr const char* k_refresh_token = "1//refresh-SWEEP-token+q9";
constexpr const char* k_access_token = "ya29.access-SWEEP/token=Z";
constexpr const char* k_pagespeed_key = "AIza-pagespeed+SWEEP/key";
constexpr const char* k_opr_key = "opr-SWEEP-key/0pr+";
constexpr const char* k_ahrefs_key = "ahrefs-SWEEP-key+4hr";
constexpr const char* k_moz_id = "mozid-SWEEP-4411";
constexpr const char* k_moz_secret = "mozsecret-SWEEP/9+9";
// The login is not a secret here: only its Base64 pairing with the password is searched for, so
// the login may appear in plain text anywhere.
constexpr const char* k_dfs_login = "dfs-login@sweep.example";
constexpr const char* k_dfs_password = "dfs-SWEEP-pass/word+1";
// The site and its property are ordinary values, not searched for as secrets.
constexpr const char* k_site = "sweep.example";
constexpr const char* k_property = "sc-domain:sweep.example";

// One key per engine, naming the engine twice; for example, "mistral" gives
// "sk-mistral-SWEEP/key+mistral". Because each key differs, a leak shows which engine's key
// escaped.
std::string engine_key(const std::string& name) { return "sk-" + name + "-SWEEP/key+" + name; }

// Every byte but the unreserved ones as "%XX", in upper or lower case hex.
std::string percent_encoded(std::string_view text, bool lower_hex) {
  // Each escaped byte becomes '%' plus its high nibble (c >> 4) and low nibble (c & 15) as hex.
  // For example, '/' (0x2F) gives "%2F" or "%2f", and '+' (0x2B) gives "%2B" or "%2b". Iterating
  // as unsigned char keeps std::isalnum defined for every byte.
  const char* hex = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string json_escaped(std::string_view text) {
  // Dumping a JSON string value yields the escaped text wrapped in double quotes; the substr
  // removes the two quotes and keeps only the escaped body.
  const std::string dumped = nlohmann::json(std::string(text)).dump();
  return dumped.substr(1, dumped.size() - 2);
}

// Every form a secret may be found in: as is, percent-encoded (upper and lower hex), JSON-escaped
// and, for the two Basic credentials, the Base64 of "user:password".
struct Needle {
  // The secret's label, shared by all its forms, so findings group by secret.
  std::string name;
  // The exact text that is searched for.
  std::string form;
};

std::vector<Needle> needles() {
  // The DataForSEO login is deliberately not in this list; see its constant.
  std::vector<std::pair<std::string, std::string>> secrets = {
      {"api token", k_api_token},         {"client secret", k_client_secret},
      {"refresh token", k_refresh_token}, {"access token", k_access_token},
      {"pagespeed key", k_pagespeed_key}, {"open pagerank key", k_opr_key},
      {"ahrefs key", k_ahrefs_key},       {"moz id", k_moz_id},
      {"moz secret", k_moz_secret},       {"dataforseo password", k_dfs_password}};
  // Adds one key per fake engine name, labelled "<name> key"; the request check at the end builds
  // the same label from the request path.
  for (const char* name : testing::FakeEngine::k_names)
    secrets.emplace_back(std::string(name) + " key", engine_key(name));
  std::vector<Needle> out;
  for (const auto& [name, value] : secrets) {
    // The std::set drops duplicate forms. For example, "mozid-SWEEP-4411" has only unreserved
    // characters, so all four forms are the same string and it is searched once.
    const std::set<std::string> forms = {value, percent_encoded(value, false),
                                         percent_encoded(value, true), json_escaped(value)};
    for (const auto& f : forms) out.push_back({name, f});
  }
  // The two services that take HTTP Basic credentials get the Base64 of "id:secret", because that
  // combined value can be sent without either part appearing on its own.
  out.push_back(
      {"moz basic credentials", core::base64_encode(std::string(k_moz_id) + ":" + k_moz_secret)});
  out.push_back({"dataforseo basic credentials",
                 core::base64_encode(std::string(k_dfs_login) + ":" + k_dfs_password)});
  return out;
}

// Each secret found in `text`, as "name (form)".
std::vector<std::string> leaks_in(std::string_view text) {
  // Built once on the first call and reused by every later search.
  static const std::vector<Needle> all = needles();
  std::vector<std::string> found;
  // A plain substring search for each form. One leak can yield several findings if the text holds
  // more than one form, such as both the raw and JSON-escaped value.
  for (const auto& n : all)
    if (text.find(n.form) != std::string_view::npos) found.push_back(n.name + " (" + n.form + ")");
  return found;
}

// How the fake answers: with success, or with an error that echoes the request.
enum class Mode { Ok, Json400, Text500, Json200 };

std::string echo_of(const FakeRequest& r) {
  // Lays out the request like HTTP: the request line, one line per header, a blank line, then the
  // body. It is used both as the fake's error text and, at the end, as the text searched in each
  // recorded request.
  std::string out = r.method + " " + r.target;
  for (const auto& [name, value] : r.headers) out += "\n" + name + ": " + value;
  return out + "\n\n" + r.body;
}

// One fake for every outside service, dispatching on the path's first segment.
class Upstream {
 public:
  Upstream() {
    // Sends requests to answer, which chooses the reply from the mode fields and the path.
    server.otherwise([this](const FakeRequest& r) { return answer(r); });
  }

  // Both fields are read on every answer, so a change applies from the next request onwards.
  void set(Mode mode, bool token_ok) {
    m_mode = mode;
    m_token_ok = token_ok;
  }

  // Points every outside service at the one fake, each under its own first path segment, which
  // success and the final per-request check use to tell the services apart. Every secret field is
  // filled from the constants above.
  core::Settings settings() const {
    core::Settings s;
    s.api_token = k_api_token;
    core::GoogleConfig g;
    g.client_id = "client-id.apps";
    g.client_secret = k_client_secret;
    g.redirect_uri = "http://127.0.0.1/oauth/google/callback";
    g.pagespeed_key = k_pagespeed_key;
    g.auth_endpoint = server.url("/google-auth");
    g.token_endpoint = server.url("/token");
    g.revoke_endpoint = server.url("/revoke");
    g.api_base = server.url("/gsc");
    g.pagespeed_endpoint = server.url("/pagespeed");
    s.google = g;
    // One engine per fake engine name, each with its own key and its own "/engine/<name>" base, so
    // the engine can be read back from a request path.
    for (const char* name : testing::FakeEngine::k_names) {
      core::Engine e;
      e.name = name;
      e.kind = testing::engine_kind(name);
      e.model = "model-" + std::string(name);
      e.api_key = engine_key(name);
      e.base_url = server.url("/engine/" + std::string(name));
      s.engines.push_back(e);
    }
    s.openpagerank_key = k_opr_key;
    s.ahrefs_key = k_ahrefs_key;
    s.moz = std::pair<std::string, std::string>(k_moz_id, k_moz_secret);
    s.openpagerank_base = server.url("/opr");
    s.ahrefs_base = server.url("/ahrefs");
    s.moz_base = server.url("/moz");
    s.dataforseo_base = server.url("/dfs");
    dataforseo::DataForSeoConfig c;
    c.login = k_dfs_login;
    c.password = k_dfs_password;
    c.max_keywords = 20;
    s.dataforseo = c;
    return s;
  }

  // Public so the test can build URLs on it and read the recorded requests afterwards.
  support::FakeServer server;

 private:
  FakeResponse answer(const FakeRequest& r) {
    const bool token = r.path == "/token";
    // The token endpoint can be held to success while the other services fail. With token_ok true,
    // clients get an access token and go on to meet the echoing errors; with it false, the token
    // exchange itself returns the echo.
    const Mode mode = token && m_token_ok ? Mode::Ok : m_mode.load();
    const std::string echo = echo_of(r);
    const nlohmann::json echo_json = echo;
    switch (mode) {
      case Mode::Ok:
        return success(r);
      case Mode::Json400:
      case Mode::Json200: {
        // The echo goes into every field that a client might lift into its own error message: an
        // error object's message, status and type, error_description, message, status_message, and
        // a task's status_message. Whichever field a client surfaces, it carries the full request
        // with its secrets.
        nlohmann::json body = {
            {"error", {{"code", 400}, {"message", echo}, {"status", echo}, {"type", echo}}},
            {"error_description", echo},
            {"message", echo},
            {"status_code", 40000},
            {"status_message", echo},
            {"tasks", {{{"status_code", 40000}, {"status_message", echo}}}}};
        // Json200 sends the same body with HTTP 200, covering clients that judge failure by the
        // 40000 status code in the body rather than by the HTTP status.
        return FakeResponse::json(body.dump(), mode == Mode::Json400 ? 400 : 200);
      }
      case Mode::Text500:
        return FakeResponse(500, echo, "text/plain");
    }
    return {};
  }

  static FakeResponse success(const FakeRequest& r) {
    const std::string& p = r.path;
    const auto starts = [&](std::string_view prefix) { return p.rfind(prefix, 0) == 0; };
    if (p == "/token") {
      // A refresh token is issued only when an authorization code is exchanged, not on a refresh
      // grant.
      const bool exchange = r.body.find("grant_type=authorization_code") != std::string::npos;
      nlohmann::json body = {{"access_token", k_access_token}, {"expires_in", 3599}};
      if (exchange) body["refresh_token"] = k_refresh_token;
      return FakeResponse::json(body.dump());
    }
    if (p == "/revoke") return FakeResponse(200, "");
    if (p == "/gsc/sites")
      return FakeResponse::json(nlohmann::json{
          {"siteEntry", {{{"siteUrl", k_property}, {"permissionLevel", "siteOwner"}}}}}
                                    .dump());
    if (starts("/gsc/")) {
      if (p.find("searchAnalytics") != std::string::npos)
        return FakeResponse::json(testing::rows_answer({}));
      return FakeResponse::json("{}");
    }
    if (starts("/pagespeed"))
      return FakeResponse::json(
          R"({"lighthouseResult":{"categories":{"performance":{"score":0.9}}}})");
    if (starts("/engine/")) {
      // "/engine/" is 8 characters, so the name runs from index 8 to the next '/'. For example,
      // "/engine/openai/x" gives "openai". If there is no further '/', the length becomes npos - 8
      // and substr takes the rest of the path.
      const std::string name = p.substr(8, p.find('/', 8) - 8);
      return FakeResponse::json(testing::engine_reply(
          testing::engine_kind(name), "The sweep.example team answers; see https://dir.example/",
          {"https://dir.example/list"}));
    }
    if (starts("/opr/"))
      return FakeResponse::json(testing::opr_answer(testing::FakeProviders::opr_domains(r)));
    if (starts("/ahrefs/"))
      return FakeResponse::json(R"({"domain_rating":{"domain_rating":42,"ahrefs_rank":7}})");
    if (starts("/moz/"))
      return FakeResponse::json(R"({"results":[{"domain_authority":31,"page_authority":5}]})");
    if (p == std::string("/dfs") + testing::k_overview_path) {
      nlohmann::json items = nlohmann::json::array();
      // Parsing with exceptions off marks bad JSON as discarded; such a body yields an empty items
      // list instead of an error.
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_discarded() && body.is_array() && !body.empty() && body[0].contains("keywords"))
        for (const auto& k : body[0]["keywords"]) items.push_back(testing::overview_item(k));
      return FakeResponse::json(testing::task_answer({{"items", items}}));
    }
    if (starts("/dfs/"))
      return FakeResponse::json(
          testing::task_answer({{"items", nullptr}, {"money", {{"balance", 12}, {"total", 50}}}}));
    // The fake also serves the site's sitemap, which the set-up points the site at, so the sitemap
    // check has something to fetch.
    if (starts("/site/sitemap.xml"))
      return FakeResponse(200, "<urlset><url><loc>https://sweep.example/a</loc></url></urlset>",
                          "application/xml");
    return FakeResponse(404, "not here");
  }

  // Start as full success; the test changes both fields round by round through set.
  std::atomic<Mode> m_mode{Mode::Ok};
  std::atomic<bool> m_token_ok{true};
};

struct Round {
  // How every service except possibly the token endpoint answers in this round.
  Mode mode;
  // Whether the token endpoint still succeeds while the other services use the round's mode.
  bool token_ok;
};

// A finding: where a secret was seen.
struct Finding {
  // A label for where the leak was seen, such as a route and part, a column, a command or a log
  // line.
  std::string where;
  // The leak as leaks_in formats it: "name (form)".
  std::string secret;
};

class SecretsSweepTest : public ::testing::Test {
 protected:
  SecretsSweepTest() {
    // Requests to hosts other than 127.0.0.1 go to a closed port: no traffic leaves the machine.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(support::closed_port());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env.set(name, proxy);
  }

  // The route table over a state whose page checks resolve no name (so nothing is fetched).
  static TestServer::RouterFactory router() {
    return [](const core::AppState& state) {
      // The copy keeps the loopback check client local to the router built here; the caller's
      // state is left as it was.
      core::AppState copy = state;
      copy.check_http = support::loopback_check_client({}, std::chrono::milliseconds(2000));
      return app::build_router(copy);
    };
  }

  void check(const std::string& where, std::string_view text) {
    // Records one finding per secret form found in the text, tagged with where it was seen.
    for (auto& leak : leaks_in(text)) findings.push_back({where, leak});
  }

  testing::HttpResponse call(const TestServer& api, std::string_view method,
                             const std::string& target, std::string_view body = {},
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The admin token is added only when the caller passes no headers, so the wrong and misplaced
    // token calls send exactly what they specify.
    if (headers.empty()) headers = testing::bearer(k_api_token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto response = api.request(method, target, body, headers);
    // The method and target label every finding from this call, so a leak names the route that
    // produced it.
    const std::string where = std::string(method) + " " + target;
    check(where + " body", response.body);
    // Header values are searched as well as the body, since a secret could come back in a header
    // such as a redirect Location.
    for (const auto& [name, value] : response.headers) check(where + " header " + name, value);
    return response;
  }

  // Every text column of every table.
  void scan_database(const std::string& db_path) {
    auto pool = db::Pool::open(db_path);
    auto conn = pool->acquire();
    std::vector<std::string> tables;
    {
      auto st = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
      while (st.step()) tables.push_back(st.get_text(0));
    }
    // More than ten tables shows that the scan reached the app's real schema, not an empty or
    // wrong file.
    EXPECT_GT(tables.size(), 10u);
    for (const auto& table : tables) {
      std::vector<std::string> columns;
      {
        auto st = conn->prepare("SELECT name FROM pragma_table_info(?1)");
        st.bind(1, table);
        while (st.step()) columns.push_back(st.get_text(0));
      }
      const bool kv = table == "kv";
      for (const auto& column : columns) {
        // For kv the key is read alongside each value so that the two exempt records can be
        // skipped; other tables select an empty literal in its place, so column 0 always exists.
        // CAST AS TEXT means integer and blob values are searched as text too. Names are
        // double-quoted so every table and column name is read as an identifier.
        auto st = conn->prepare("SELECT " + std::string(kv ? "key, " : "'', ") + "CAST(\"" +
                                column + "\" AS TEXT) FROM \"" + table + "\"");
        while (st.step()) {
          // NULL values hold nothing to search.
          if (st.is_null(1)) continue;
          const std::string key = st.get_text(0);
          // The settings records that exist to hold secrets: the Google refresh token and the
          // saved DataForSEO settings.
          if (kv && (key == google::k_refresh_token_key || key == "dataforseo")) continue;
          check(table + "." + column + (kv ? " [" + key + "]" : ""), st.get_text(1));
        }
      }
    }
  }

  // The consent address and the callback with a code to exchange; returns the state used.
  std::string connect_google(const TestServer& api) {
    auto auth = call(api, "GET", "/api/google/auth-url");
    const auto auth_json = nlohmann::json::parse(auth.body, nullptr, false);
    std::string state_param;
    if (auth_json.is_object() && auth_json.contains("url")) {
      // The state is cut from just after "state=" up to the next '&', or to the end if none
      // follows; for example, "...&state=abc&x=1" gives "abc". Without "state=" it stays empty and
      // the callback is still made with an empty state.
      const std::string url = auth_json["url"];
      const auto at = url.find("state=");
      if (at != std::string::npos) state_param = url.substr(at + 6, url.find('&', at) - at - 6);
    }
    // The callback makes the app exchange code-1 at the fake token endpoint, which stores a
    // refresh token when the exchange succeeds.
    call(api, "GET", "/oauth/google/callback?code=code-1&state=" + state_param);
    return state_param;
  }

  // Runs one command in this process over the database at `db_path` and the fakes' settings,
  // checking what it prints and the error it ends in.
  void command(const std::string& db_path, std::vector<std::string> args) {
    // After this prefix, args[3] is always the subcommand name, which labels the assertion and the
    // findings.
    args.insert(args.begin(), {"kestrune", "--db", db_path});
    const auto parsed = cli::parse_command_line(args);
    const auto* line = std::get_if<cli::Cli>(&parsed);
    ASSERT_NE(line, nullptr) << args[3];
    cli::Program program;
    // Settings come from the fake rather than the environment, so every service the command
    // reaches is the fake.
    program.settings_from_env = [this] { return upstream.settings(); };
    // Replaces the page check client in the same way as router, so commands fetch no outside pages
    // either.
    program.open_state = [](core::Settings settings, const std::string& path) {
      core::AppState state = app::open_state(std::move(settings), path);
      state.check_http = support::loopback_check_client({}, std::chrono::milliseconds(2000));
      return state;
    };
    std::string error;
    ::testing::internal::CaptureStdout();
    try {
      cli::run_command(program, *line);
    } catch (...) {
      // Any exception is turned into its debug text, the most detailed form, and that text is
      // searched for secrets.
      error = cli::CliError::from_current_exception().debug();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    check("command " + args[3] + " output", out);
    check("command " + args[3] + " error", error);
  }

  // Drains the app's task pool so that work queued by a POST has been done before the next call;
  // its requests and stored results are then part of what is checked.
  void drain(const TestServer& api) { api.state().tasks->drain(); }

  // Holds the proxy variables set in the constructor.
  testing::ScopedEnv env;
  Upstream upstream;
  // Collected from every check across the whole run and reported together at the end.
  std::vector<Finding> findings;
};

std::string describe(const std::vector<Finding>& findings) {
  std::string out;
  // One indented line per finding, as "secret in where".
  for (const auto& f : findings) out += "\n  " + f.secret + " in " + f.where;
  return out;
}

TEST_F(SecretsSweepTest, NoSecretReachesALogAnAnswerOrAnErrorColumn) {
  ::testing::internal::CaptureStderr();
  std::string db_path;
  {
    // The server runs over the fake's settings with the router from router(); when the block ends,
    // the server shuts down before the log is read.
    TestServer api(upstream.settings(), router());
    db_path = api.db_path();
    const std::string site = std::string("/api/sites/") + k_site;

    // Set-up with every service answering: the site, its property, the Google connection, the
    // saved DataForSEO settings, a prompt and a directory.
    call(api, "POST", "/api/sites", R"({"domain":"sweep.example"})");
    call(
        api, "PATCH", site,
        R"({"gsc_property":"sc-domain:sweep.example","brand_terms":["Sweep"],"competitors":["Rival"]})");
    call(api, "POST", site + "/prompts", R"({"prompt":"best sweep tools"})");
    call(api, "PATCH", site + "/sitemap",
         nlohmann::json{{"url", upstream.server.url("/site/sitemap.xml")}}.dump());

    // One success round, then the three error modes first with the token endpoint still working
    // and then with it failing as well: seven rounds in all.
    const Round rounds[] = {{Mode::Ok, true},      {Mode::Json400, true},  {Mode::Text500, true},
                            {Mode::Json200, true}, {Mode::Json400, false}, {Mode::Text500, false},
                            {Mode::Json200, false}};
    for (const auto& round : rounds) {
      // The DataForSEO PUT is made with the fake in Ok mode; the round's mode is applied only
      // after it.
      upstream.set(Mode::Ok, true);
      // The saved DataForSEO copy, written afresh each round (a round ends by deleting it).
      call(api, "PUT", "/api/dataforseo",
           nlohmann::json{{"login", k_dfs_login},
                          {"password", k_dfs_password},
                          {"location_code", 2840},
                          {"language_code", "en"},
                          {"max_keywords", 20}}
               .dump());
      upstream.set(round.mode, round.token_ok);
      // Forget the cached access token so that each round asks the token endpoint again.
      {
        // The cache is cleared under its own mutex; without the reset, later rounds would reuse a
        // cached token and never reach the failing token endpoint.
        std::lock_guard lock(api.state().google_token->mutex);
        api.state().google_token->token.reset();
      }

      // Google: the consent address, the callback (a code exchange), Search Console and
      // PageSpeed.
      const std::string state_param = connect_google(api);
      // An OAuth error callback with a valid state, so the error branch also runs and its output
      // is checked.
      call(api, "GET", "/oauth/google/callback?error=access_denied&state=" + state_param);
      call(api, "GET", "/api/google/properties");
      call(api, "POST", site + "/gsc/sync");
      drain(api);
      call(api, "GET", site + "/gsc/sync");
      call(api, "GET", site + "/wins");
      call(api, "GET", site + "/page?url=https%3A%2F%2Fsweep.example%2Fa");
      call(api, "POST", site + "/pagespeed", R"({"urls":["https://sweep.example/a"]})");
      drain(api);
      call(api, "GET", site + "/pagespeed");
      call(api, "POST", site + "/sitemap/check");
      drain(api);
      call(api, "GET", site + "/sitemap");
      call(api, "POST", site + "/sitemap/submit");

      // AI engines: prompts and mention runs, and the AI-suggested places.
      call(api, "GET", site + "/prompts");
      call(api, "POST", site + "/prompts", R"({"prompt":"who sells sweep brooms"})");
      call(api, "PATCH", site + "/prompts/2", R"({"active":true})");
      call(api, "DELETE", site + "/prompts/2");
      call(api, "POST", site + "/mentions/run");
      drain(api);
      call(api, "GET", site + "/mentions");
      call(api, "POST", site + "/backlinks/suggest", R"({"about":"sweeping tools"})");
      drain(api);

      // Profile, backlinks and blocked domains.
      call(api, "GET", site + "/profile");
      call(api, "PATCH", site + "/profile", R"({"name":"Sweep"})");
      call(api, "GET", site + "/backlinks");
      call(api, "POST", site + "/backlinks",
           R"({"name":"Own dir","url":"https://owndir.example/","category":"general"})");
      call(api, "POST", site + "/backlinks/check");
      drain(api);
      call(api, "GET", site + "/backlinks/pages");
      auto listing = call(api, "GET", site + "/backlinks");
      std::string listing_id = "1";
      call(api, "POST", site + "/backlinks/" + listing_id + "/check");
      drain(api);
      call(api, "PATCH", site + "/backlinks/" + listing_id, R"({"status":"submitted"})");
      call(api, "GET", "/api/backlinks/blocked");
      call(api, "POST", "/api/backlinks/blocked", R"({"domain":"spam.example","reason":"x"})");
      call(api, "DELETE", "/api/backlinks/blocked/spam.example");

      // Authority providers.
      call(api, "POST", "/api/backlinks/authority");
      drain(api);
      call(api, "POST", "/api/authority", R"({"domain":"rival.example"})");
      call(api, "POST", "/api/authority/check");
      drain(api);
      call(api, "GET", "/api/authority");
      call(api, "GET", "/api/authority/rival.example");
      call(api, "DELETE", "/api/authority/rival.example");

      // Coach and the opportunities scan (their page fetches fail fast, off the network).
      call(api, "GET", "/api/coach/audit?domain=sweep.example");
      call(api, "POST", "/api/coach/audit", R"({"domain":"sweep.example"})");
      call(api, "GET", "/api/coach/strategy?domain=sweep.example");
      call(api, "POST", "/api/opportunities/scan", R"({"domain":"prospect.example"})");

      // DataForSEO.
      call(api, "GET", site + "/keywords");
      call(api, "POST", site + "/keywords/metrics");
      drain(api);
      call(api, "POST", "/api/keyword-metrics", R"({"keywords":["sweep tools"],"fetch":true})");
      call(api, "POST", "/api/serp", R"({"keyword":"sweep tools"})");
      call(api, "GET", "/api/dataforseo");
      // After the DELETE, this second SERP call runs without the saved DataForSEO copy.
      call(api, "DELETE", "/api/dataforseo");
      call(api, "POST", "/api/serp", R"({"keyword":"sweep tools"})");

      // The admin token: missing, wrong, sent in other places; none of it comes back.
      call(api, "GET", "/api/status");
      call(api, "GET", "/api/sites");
      // The token with one extra character, the bare token without "Bearer", the token in the
      // query and in an X-Api-Key header, in Basic credentials, as a path segment, as a site
      // domain in a body, and as an API path. None may be echoed back in any form.
      call(api, "GET", "/api/status", {},
           {{"Authorization", std::string("Bearer ") + k_api_token + "x"}});
      call(api, "GET", "/api/status", {}, {{"Authorization", k_api_token}});
      call(api, "GET", std::string("/api/status?token=") + k_api_token, {},
           {{"X-Api-Key", k_api_token}});
      call(
          api, "GET", std::string("/api/sites/") + k_api_token, {},
          {{"Authorization", "Basic " + core::base64_encode(std::string("admin:") + k_api_token)}});
      call(api, "POST", "/api/sites", nlohmann::json{{"domain", k_api_token}}.dump());
      call(api, "GET", std::string("/api/") + k_api_token);

      // Disconnecting Google revokes the refresh token.
      call(api, "DELETE", "/api/google");
      drain(api);
    }

    // The commands that reach the services, in this process (the binary cannot be pointed at the
    // fakes): with success, with echoing errors, and with the token endpoint failing too.
    for (const auto& round : {Round{Mode::Ok, true}, Round{Mode::Json400, true},
                              Round{Mode::Text500, true}, Round{Mode::Json200, false}}) {
      upstream.set(Mode::Ok, true);
      // Reconnects while everything succeeds, so a refresh token is stored before the round's
      // failures apply.
      connect_google(api);
      upstream.set(round.mode, round.token_ok);
      for (std::vector<std::string> args : {std::vector<std::string>{"sync", k_site},
                                            {"track", k_site},
                                            {"sitemap", k_site, "--submit"},
                                            {"backlinks", k_site, "--refresh"},
                                            {"backlinks", k_site, "--check", "--all"},
                                            {"authority", "rival.example", k_site},
                                            {"scan", "prospect.example", "--json"},
                                            {"coach", k_site, "--json"},
                                            {"wins", k_site},
                                            {"sites"}})
        command(db_path, args);
    }

    // Scanned after every round and command, so each value written in the run is in the tables;
    // the site is deleted only afterwards.
    scan_database(db_path);
    call(api, "DELETE", site);
    drain(api);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();

  // Every log line.
  std::size_t start = 0, line_no = 1;
  // Each line is checked separately, labelled by its number and up to its first 160 characters;
  // the final line is included even if it has no trailing newline.
  while (start < log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    check("log line " + std::to_string(line_no) + ": " +
              log.substr(start, std::min<std::size_t>(end - start, 160)),
          std::string_view(log).substr(start, end - start));
    start = end + 1;
    ++line_no;
  }
  // line_no starts at 1 and rises once per line, so a value above 10 means at least ten log lines.
  EXPECT_GT(line_no, 10u) << "the run logged almost nothing";

  // The sweep reached every service, so that its silence means something.
  std::set<std::string> reached;
  for (const auto& r : upstream.server.requests()) {
    std::string p = r.path;
    // Paths that vary by site or engine are reduced to one key: any searchAnalytics or sitemaps
    // request, and "/engine/<name>" with whatever follows it cut off.
    if (p.find("searchAnalytics") != std::string::npos)
      p = "searchAnalytics";
    else if (p.find("/sitemaps") != std::string::npos)
      p = "sitemaps";
    else if (p.rfind("/engine/", 0) == 0)
      p = p.substr(0, p.find('/', 8));
    reached.insert(p);
  }
  // Each service, including each engine, must have been reached at least once; otherwise the
  // absence of findings would prove nothing for it.
  for (const std::string& want : std::vector<std::string>{
           "/token", "/revoke", "/gsc/sites", "searchAnalytics", "sitemaps", "/pagespeed",
           "/engine/perplexity", "/engine/openai", "/engine/anthropic", "/engine/gemini",
           "/engine/mistral", "/engine/deepseek", "/opr/getPageRank",
           "/ahrefs/site-explorer/domain-rating", "/moz/url_metrics",
           std::string("/dfs") + testing::k_overview_path,
           std::string("/dfs") + testing::k_serp_path})
    EXPECT_TRUE(reached.count(want)) << want << " was never asked";

  // Each service is sent its own secrets and no other.
  for (const auto& r : upstream.server.requests()) {
    const std::string& p = r.path;
    const auto starts = [&](std::string_view prefix) { return p.rfind(prefix, 0) == 0; };
    std::set<std::string> own;
    // The labels a request to each service may carry; any other secret found in the request, such
    // as a key sent to the wrong service, is recorded as a finding.
    if (p == "/token") own = {"client secret", "refresh token"};
    if (p == "/revoke") own = {"refresh token"};
    if (starts("/gsc/")) own = {"access token"};
    if (starts("/pagespeed")) own = {"pagespeed key"};
    if (starts("/engine/")) own = {p.substr(8, p.find('/', 8) - 8) + " key"};
    if (starts("/opr/")) own = {"open pagerank key"};
    if (starts("/ahrefs/")) own = {"ahrefs key"};
    if (starts("/moz/")) own = {"moz id", "moz secret", "moz basic credentials"};
    if (starts("/dfs/")) own = {"dataforseo password", "dataforseo basic credentials"};
    for (const auto& leak : leaks_in(echo_of(r))) {
      // A leak reads "name (form)", so the text before " (" is the secret's label, compared with
      // the labels this service may receive.
      const std::string name = leak.substr(0, leak.find(" ("));
      if (!own.count(name)) findings.push_back({"a request to " + p, leak});
    }
  }

  // Every finding from the routes, commands, database, log and outgoing requests is reported
  // together in this one expectation.
  EXPECT_TRUE(findings.empty()) << findings.size() << " leaks:" << describe(findings);
}

}  // namespace
}  // namespace kestrune
