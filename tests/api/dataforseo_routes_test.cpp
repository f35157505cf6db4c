// GET, PUT and DELETE /api/dataforseo and POST /api/serp against a fake DataForSEO: the settings
// in use and their merge, checks and clamps, the balance, the organic filter, and the password
// kept out of every answer and log line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dataforseo/fake_dataforseo.hpp"
#include "db/kv.hpp"
#include "support/log_lines.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::FakeDataForSeo;
using testing::TestServer;

// fake is declared before server, and members are built in declaration order, so fake exists when
// server's initializer calls fake.settings. env chooses whether those settings carry the
// DataForSEO credentials.
class DataForSeoRoutesTest : public ::testing::Test {
 protected:
  explicit DataForSeoRoutesTest(bool env = true) : server(fake.settings(env)) {}
  // The stored record under "dataforseo", or nullopt when nothing is saved.
  std::optional<std::string> saved() { return db::kv_get(*server.state().db, "dataforseo"); }
  testing::HttpResponse put(const std::string& body) {
    return server.json("PUT", "/api/dataforseo", body);
  }

  FakeDataForSeo fake;
  TestServer server;
};

// The same fixture with env false, so the server starts with no credentials.
class NoDataForSeoTest : public DataForSeoRoutesTest {
 protected:
  NoDataForSeoTest() : DataForSeoRoutesTest(false) {}
};

TEST_F(DataForSeoRoutesTest, GetShowsTheSettingsInUseWithTheBalance) {
  const auto r = server.request("GET", "/api/dataforseo");
  EXPECT_EQ(r.status, 200);
  // With only environment settings, source is env, the answer carries no password, and balance
  // comes from the fake's balance route.
  EXPECT_EQ(r.body,
            R"({"balance":12.0,"language_code":"en","location_code":2840,"login":"dfs-login",)"
            R"("max_keywords":500,"source":"env"})");
  // Exactly one balance call, a GET with the environment credentials as basic authorization.
  const auto calls = fake.server.requests_to(testing::k_balance_path);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(*calls[0].header("authorization"), FakeDataForSeo::basic_header());

  // An unreadable saved value is ignored: the environment copy stays in use.
  db::kv_set(*server.state().db, "dataforseo", R"({"login":"x","password":"y"})");
  EXPECT_EQ(json::parse(server.request("GET", "/api/dataforseo").body)["source"], "env");
  db::kv_set(*server.state().db, "dataforseo", "not json");
  EXPECT_EQ(json::parse(server.request("GET", "/api/dataforseo").body)["source"], "env");
}

TEST_F(DataForSeoRoutesTest, BalanceAnswers) {
  // Either `balance` (a number or null) or `balance_error`, whose text begins as given.
  const struct {
    support::FakeResponse answer;
    json balance;
    std::string error;
  } cases[] = {
      {support::FakeResponse::json(testing::task_answer({{"money", {{"balance", 0.25}}}})), 0.25,
       ""},
      {support::FakeResponse::json(testing::task_answer({{"login", "x"}})), nullptr, ""},
      {support::FakeResponse::json(testing::task_answer({{"money", {{"balance", "12"}}}})), nullptr,
       ""},
      {support::FakeResponse::json(R"({"tasks":[{"status_code":40100,"status_message":"No."}]})"),
       nullptr, "upstream 502: DataForSEO 40100: No."},
      {support::FakeResponse(503, "busy"), nullptr, "upstream 503: busy"},
      {support::FakeResponse(200, "{"), nullptr, "invalid JSON from upstream: "},
  };
  for (const auto& c : cases) {
    fake.server.on(testing::k_balance_path, c.answer);
    const auto r = server.request("GET", "/api/dataforseo");
    EXPECT_EQ(r.status, 200);
    auto body = json::parse(r.body);
    // erase returns how many members it removed, so each settings member must be present exactly
    // once. That leaves only balance or balance_error.
    for (const char* key : {"language_code", "location_code", "login", "max_keywords", "source"})
      EXPECT_EQ(body.erase(key), 1u);
    ASSERT_EQ(body.size(), 1u) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(body, json({{"balance", c.balance}})) << r.body;
    } else {
      ASSERT_TRUE(body.contains("balance_error")) << r.body;
      EXPECT_TRUE(body["balance_error"].get<std::string>().starts_with(c.error)) << r.body;
    }
  }
}

TEST_F(DataForSeoRoutesTest, PutMergesOverTheCopyInUseAndStoresAWholeRecord) {
  // Only language_code is sent; the rest comes from the copy in use, and the answer now reports
  // source settings.
  const auto r = put(R"({"language_code":"de"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"balance":12.0,"language_code":"de","location_code":2840,"login":"dfs-login",)"
            R"("max_keywords":500,"source":"settings"})");
  // The stored record holds all five fields, password included, although the answer leaves the
  // password out.
  EXPECT_EQ(saved(), R"({"login":"dfs-login","password":"dfs-PASSWORD-42","location_code":2840,)"
                     R"("language_code":"de","max_keywords":500})");

  // Blank texts keep what is in use; the new credentials reach the balance request.
  EXPECT_EQ(put(R"({"login":"  ","password":"","max_keywords":null})").status, 200);
  EXPECT_EQ(json::parse(*saved())["login"], "dfs-login");
  // The login is trimmed to "new" before it is stored and sent.
  EXPECT_EQ(put(R"({"login":" new ","password":"pw2"})").status, 200);
  EXPECT_EQ(*fake.server.requests_to(testing::k_balance_path).back().header("authorization"),
            core::basic_authorization("new", "pw2"));

  // Clamping works field by field: location_code to 1..99999999 and max_keywords to 1..5000.
  // language_code is trimmed but keeps its case.
  const struct {
    const char* body;
    const char* member;
    json stored;
  } clamps[] = {
      {R"({"location_code":0})", "location_code", 1},
      {R"({"location_code":-5})", "location_code", 1},
      {R"({"location_code":100000000})", "location_code", 99999999},
      {R"({"location_code":2826})", "location_code", 2826},
      {R"({"max_keywords":0})", "max_keywords", 1},
      {R"({"max_keywords":9000})", "max_keywords", 5000},
      {R"({"language_code":"pt-BR"})", "language_code", "pt-BR"},
      {R"({"language_code":" FR "})", "language_code", "FR"},
  };
  for (const auto& c : clamps) {
    EXPECT_EQ(put(c.body).status, 200) << c.body;
    EXPECT_EQ(json::parse(*saved())[c.member], c.stored) << c.body;
  }
  // A 250-character login is stored cut to 200.
  EXPECT_EQ(put(R"({"login":")" + std::string(250, 'L') + R"("})").status, 200);
  EXPECT_EQ(json::parse(*saved())["login"], std::string(200, 'L'));

  // A refused update stores nothing.
  const auto before = saved();
  // Each code breaks one rule: an underscore, a digit, nine letters or an inner space. The login
  // sent alongside must not be stored either.
  for (const char* code : {"pt_BR", "fr1", "abcdefghi", "de de"}) {
    const auto refused = put(std::string(R"({"login":"other","language_code":")") + code + "\"}");
    EXPECT_EQ(refused.status, 422) << code;
    EXPECT_EQ(refused.body, R"({"error":"bad language code"})") << code;
  }
  EXPECT_EQ(saved(), before);
  // A negative max_keywords is refused rather than clamped as 0 is, and the error names the field.
  const auto negative = put(R"({"max_keywords":-1})");
  EXPECT_EQ(negative.status, 422);
  EXPECT_NE(negative.body.find("max_keywords"), std::string::npos) << negative.body;
}

TEST_F(DataForSeoRoutesTest, DeleteForgetsTheSavedCopy) {
  EXPECT_EQ(put(R"({"login":"saved-login","password":"pw"})").status, 200);
  // The second DELETE finds nothing saved and still answers 204.
  for (int i = 0; i < 2; ++i) {
    const auto r = server.request("DELETE", "/api/dataforseo");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_FALSE(saved());
  // With the saved copy gone, the environment login is in use again.
  EXPECT_EQ(json::parse(server.request("GET", "/api/dataforseo").body)["login"], "dfs-login");
}

TEST_F(NoDataForSeoTest, WithoutSettingsGetIsNullAndPutNeedsBoth) {
  // With no credentials at all, GET answers JSON null.
  EXPECT_EQ(server.request("GET", "/api/dataforseo").body, "null");
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"{}", "login required"},
      {R"({"login":"  ","password":""})", "login required"},
      {R"({"password":"p","language_code":"bad_code"})", "login required"},
      {R"({"login":"l"})", "API password required"},
      {R"({"login":"l","password":" ","language_code":"bad_code"})", "API password required"},
      {R"({"login":"l","password":"p","language_code":"bad_code"})", "bad language code"},
  };
  for (const auto& c : cases) {
    const auto r = put(c.body);
    EXPECT_EQ(r.status, 422) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.body;
  }
  EXPECT_FALSE(saved());
  // None of these refusals, nor the GET, reached the upstream.
  EXPECT_EQ(fake.server.request_count(), 0u);
  // A PUT with both credentials fills in the defaults: en, 2840 and 500.
  const auto r = put(R"({"login":"l","password":"p"})");
  EXPECT_EQ(json::parse(r.body)["source"], "settings");
  EXPECT_EQ(json::parse(*saved())["language_code"], "en");
  EXPECT_EQ(json::parse(*saved())["location_code"], 2840);
  EXPECT_EQ(json::parse(*saved())["max_keywords"], 500);
}

TEST_F(DataForSeoRoutesTest, PasswordNeverInAnAnswerOrALogLine) {
  // The service echoes the credentials it was sent in its error pages.
  const auto echo = [](const support::FakeRequest& r) {
    const std::string auth = *r.header("authorization");
    // Picks the password to echo from the header: the environment one, or the new one once the
    // password PUT is in use.
    const std::string password = auth == FakeDataForSeo::basic_header()
                                     ? testing::k_dfs_password
                                     : std::string("new-SECRET-pw");
    // Balance requests fail with 401, other paths with 500, and each body quotes the password and
    // the full header.
    return support::FakeResponse(r.path == testing::k_balance_path ? 401 : 500,
                                 "denied for " + password + " " + auth);
  };
  for (const char* path : {testing::k_balance_path, testing::k_serp_path, testing::k_overview_path})
    fake.server.on(path, echo);
  ::testing::internal::CaptureStderr();
  // Requests run in list order; the last PUT changes the password, so its balance call carries the
  // new credentials.
  std::vector<testing::HttpResponse> answers = {
      server.request("GET", "/api/dataforseo"),
      server.request("GET", "/api/status"),
      server.json("POST", "/api/serp", R"({"keyword":"seo tools"})"),
      server.json("POST", "/api/keyword-metrics", R"({"keywords":["seo tools"],"fetch":true})"),
      put(R"({"language_code":"de"})"),
      put(R"({"password":"new-SECRET-pw"})"),
  };
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The logged upstream text keeps its wording, with the password replaced by [redacted].
  EXPECT_TRUE(testing::logged(log, "seo upstream error", {"upstream 500: denied for [redacted]"}))
      << log;
  for (const auto& a : answers) {
    // Both passwords and both basic headers are looked for in every answer body and in the
    // captured log.
    for (const std::string& secret :
         {std::string(testing::k_dfs_password), FakeDataForSeo::basic_header(),
          std::string("new-SECRET-pw"), core::basic_authorization("dfs-login", "new-SECRET-pw")}) {
      EXPECT_EQ(a.body.find(secret), std::string::npos) << a.body;
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }
  // Both the password and the whole header are redacted in the balance error.
  EXPECT_EQ(json::parse(answers[0].body)["balance_error"],
            "upstream 401: denied for [redacted] [redacted]");
  // The SERP route answers 502 when the upstream answers 500.
  EXPECT_EQ(answers[2].status, 502);

  // A failed task answers 200, its status message quoting the request.
  const auto task_echo = [](const support::FakeRequest& r) {
    const std::string auth = r.header("authorization") ? *r.header("authorization") : "";
    const json task = {{"status_code", 40100}, {"status_message", "denied for " + auth}};
    // HTTP 200 whose only task failed with 40100, its message quoting the authorization header.
    return support::FakeResponse::json(json{{"status_code", 20000}, {"tasks", {task}}}.dump());
  };
  fake.server.on(testing::k_serp_path, task_echo);
  const auto serp = server.json("POST", "/api/serp", R"({"keyword":"seo tools"})");
  EXPECT_EQ(serp.status, 502);
  EXPECT_NE(serp.body.find("DataForSEO 40100: denied for [redacted]"), std::string::npos)
      << serp.body;
  // Not even the "Basic" scheme word from the header remains.
  EXPECT_EQ(serp.body.find("Basic"), std::string::npos) << serp.body;
}

TEST_F(DataForSeoRoutesTest, SerpSendsTheNormalisedKeywordAndKeepsOrganicResults) {
  // Only items typed exactly "organic" with a usable url are kept. The paid item, "/relative", the
  // item without a url and "Organic" are dropped, while "httpx" stays.
  fake.server.on(testing::k_serp_path,
                 support::FakeResponse::json(testing::task_answer(
                     {{"items",
                       {{{"type", "organic"},
                         {"rank_group", 1},
                         {"url", "https://a.example/"},
                         {"title", "A"},
                         {"description", "first"}},
                        {{"type", "paid"}, {"rank_group", 2}, {"url", "https://ad.example/"}},
                        {{"type", "organic"}, {"rank_group", 3}, {"url", "/relative"}},
                        {{"type", "organic"}, {"rank_group", 4}},
                        {{"type", "organic"}, {"url", "http://b.example/x"}, {"title", 5}},
                        {{"type", "Organic"}, {"url", "https://c.example/"}},
                        {{"type", "organic"},
                         {"rank_group", 2.5},
                         {"url", "httpx"},
                         {"description", "d"}}}}})));
  const auto r = server.json("POST", "/api/serp", R"({"keyword":"  Best   CRM "})");
  EXPECT_EQ(r.status, 200);
  // A missing or non-integer rank (2.5) becomes 0, and a missing or non-string title or
  // description becomes "".
  EXPECT_EQ(r.body, R"([{"rank":1,"url":"https://a.example/","title":"A","snippet":"first"},)"
                    R"({"rank":0,"url":"http://b.example/x","title":"","snippet":""},)"
                    R"({"rank":0,"url":"httpx","title":"","snippet":"d"}])");
  const auto sent = fake.server.requests_to(testing::k_serp_path).at(0);
  // "  Best   CRM " is trimmed, has its spaces collapsed and is lowercased to "best crm". It is
  // sent with depth 10 and the language and location in use.
  EXPECT_EQ(sent.body,
            R"([{"depth":10,"keyword":"best crm","language_code":"en","location_code":2840}])");
  EXPECT_EQ(*sent.header("authorization"), FakeDataForSeo::basic_header());

  // A 100-letter keyword is cut to 80 and lowercased.
  server.json("POST", "/api/serp", json({{"keyword", std::string(100, 'Q')}}).dump());
  EXPECT_EQ(json::parse(fake.server.requests_to(testing::k_serp_path).at(1).body)[0]["keyword"],
            std::string(80, 'q'));

  const struct {
    support::FakeResponse answer;
    int status;
    std::string body;
  } cases[] = {
      {support::FakeResponse::json(testing::task_answer(nullptr)), 200, "[]"},
      {support::FakeResponse::json(testing::task_answer({{"items", json::array()}})), 200, "[]"},
      {support::FakeResponse::json(R"({"tasks":[{"status_code":40501,"status_message":"Bad."}]})"),
       502, R"({"error":"upstream 502: DataForSEO 40501: Bad."})"},
      {support::FakeResponse(429, "slow down"), 502, R"({"error":"upstream 429: slow down"})"},
  };
  for (const auto& c : cases) {
    fake.server.on(testing::k_serp_path, c.answer);
    const auto answer = server.json("POST", "/api/serp", R"({"keyword":"crm"})");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // " x " trims to a single letter, which is refused as if no keyword had been given.
  const auto short_keyword = server.json("POST", "/api/serp", R"({"keyword":" x "})");
  EXPECT_EQ(short_keyword.status, 422);
  EXPECT_EQ(short_keyword.body, R"({"error":"keyword required"})");
  const auto missing = server.json("POST", "/api/serp", R"({"q":"crm"})");
  EXPECT_EQ(missing.status, 422);
  // A body without keyword fails deserialization, and the error names the missing field.
  EXPECT_NE(missing.body.find("missing field `keyword`"), std::string::npos);
}

TEST_F(NoDataForSeoTest, SerpNeedsSettingsWhateverTheKeyword) {
  // Missing settings are reported before the keyword is checked, so even " x " gets the
  // not-configured answer.
  for (const char* body : {R"({"keyword":" x "})", R"({"keyword":"crm"})"}) {
    const auto r = server.json("POST", "/api/serp", body);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, testing::k_dfs_not_configured_body);
  }
  EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST_F(DataForSeoRoutesTest, TokenCheckComesFirst) {
  // Each request goes without headers and with a body that is not JSON. The 401 comes before
  // parsing, nothing is saved and the fake gets no request.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/dataforseo"},
                                                        {"PUT", "/api/dataforseo"},
                                                        {"DELETE", "/api/dataforseo"},
                                                        {"POST", "/api/serp"}}) {
    const auto r = server.request(method, target, "not json", {});
    EXPECT_EQ(r.status, 401) << method << target;
  }
  EXPECT_TRUE(saved() == std::nullopt);
  EXPECT_EQ(fake.server.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::api
