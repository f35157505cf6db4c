// The coach routes over loopback: the audit and the strategy against a TLS fake of the domain,
// the default domain, the query and body readers' refusals, and the token check before them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/build_router.hpp"
#include "coach/audit.hpp"
#include "coach/coach_json.hpp"
#include "coach/domain.hpp"
#include "core/percent_encode.hpp"
#include "core/text.hpp"
#include "support/env.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::ordered_json;
using support::FakeResponse;
using support::FakeServer;
using testing::TestServer;
using Strings = std::vector<std::string>;

// The real route table over a general client that trusts the fakes' test certificate.
TestServer::RouterFactory tls_router() {
  // Copies the state so only this router's http client changes, swaps in a client that trusts the
  // fakes' certificate, and builds the real routes over the copy.
  return [](const core::AppState& state) {
    core::AppState copy = state;
    copy.http = support::tls_general_client();
    return app::build_router(copy);
  };
}

// Member names in document order; ordered_json keeps insertion order, so the tests can check the
// order in which each answer was built.
Strings keys(const ordered_json& object) {
  Strings out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Requests to hosts other than 127.0.0.1 go to a port where nothing listens, so the default
// domain is audited without a name lookup or any traffic.
void keep_off_the_network(testing::ScopedEnv& env) {
  // The loop writes the same proxy URL into each listed variable, in both upper- and lower-case
  // spellings.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(support::closed_port());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    env.set(name, proxy);
}

// Each test gets an HTTPS fake site serving a titled home page and /map.xml with one loc, plus a
// server that requires the token from settings_with_token.
class CoachRoutesTest : public ::testing::Test {
 protected:
  CoachRoutesTest() {
    site.on("/", FakeResponse{200, "<title>Acme</title><h1>Acme</h1>", "text/html"});
    site.on("/map.xml", FakeResponse{200, "<urlset><loc>https://acme.test/docs/a</loc></urlset>"});
  }
  // An empty function puts the clock back to its default, so a clock set in one test does not
  // carry into the next.
  ~CoachRoutesTest() override { core::set_clock_for_tests({}); }

  // The fake's host and port serve as the audited domain, so the audit's fetches reach the fake.
  std::string domain() const { return "127.0.0.1:" + std::to_string(site.port()); }
  std::string map_url() const { return site.url("/map.xml"); }

  // Members are built in declaration order and destroyed in reverse, so the fake exists before the
  // server and outlives it.
  FakeServer site{FakeServer::Scheme::Https};
  TestServer server{testing::settings_with_token(), tls_router()};
};

TEST_F(CoachRoutesTest, AuditAnswersTheAuditReport) {
  // A fixed clock, so audited_at can be compared as exact text below in its +00:00 form.
  core::set_clock_for_tests(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); });
  // The unknown foo parameter is ignored.
  const auto r = server.request("GET", "/api/coach/audit?domain=" + domain() + "&foo=1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(*r.header("content-type"), "application/json");
  const auto answer = ordered_json::parse(r.body);
  EXPECT_EQ(
      keys(answer),
      (Strings{"domain", "audited_at", "overall_presence_score", "pillar_scores",
               "detected_strengths", "critical_gaps", "coach_recommendations", "sitemap_urls_count",
               "gsc_connected", "striking_queries_count", "topic_clusters", "published_pillars"}));
  EXPECT_EQ(answer["domain"], domain());
  EXPECT_EQ(answer["audited_at"], "2026-01-01T00:00:00+00:00");
  // The fake registers no /sitemap.xml handler, so without a sitemap parameter no URLs are
  // counted.
  EXPECT_EQ(answer["sitemap_urls_count"], 0);
  EXPECT_EQ(
      keys(answer["pillar_scores"]),
      (Strings{"1. Technical & Crawl Infrastructure", "2. Topical Authority & Content Clusters",
               "3. Google Quick Wins & SERP Acceleration", "4. GEO & Conversion Velocity"}));
  EXPECT_EQ(answer["pillar_scores"]["2. Topical Authority & Content Clusters"], 70);
  // rfind at position 0 tests a prefix. The body starts with the domain member and has no newline,
  // so it is compact.
  EXPECT_EQ(r.body.rfind("{\"domain\":\"", 0), 0u);  // compact
  EXPECT_EQ(r.body.find('\n'), std::string::npos);

  // The sitemap parameter is form-decoded and tried first.
  const std::size_t usual_place = site.requests_to("/sitemap.xml").size();
  std::string encoded;
  // Component encoding escapes the URL's ":" and "/" so it arrives as a single query value.
  core::percent_encode_append(encoded, map_url(), core::EncodeSet::component);
  const auto with_map =
      server.request("GET", "/api/coach/audit?sitemap=" + encoded + "&domain=" + domain());
  ASSERT_EQ(with_map.status, 200);
  const auto audit = ordered_json::parse(with_map.body);
  EXPECT_EQ(audit["sitemap_url"], map_url());
  EXPECT_EQ(audit["sitemap_urls_count"], 1);
  // sitemap_url sits at index 7, between coach_recommendations and sitemap_urls_count. It appears
  // only when a sitemap was given, as the first audit's key list shows.
  EXPECT_EQ(keys(audit).at(7), "sitemap_url");
  EXPECT_EQ(site.requests_to("/map.xml").size(), 1u);
  EXPECT_EQ(site.requests_to("/sitemap.xml").size(), usual_place);
}

TEST_F(CoachRoutesTest, StrategyRoutesAnswerTheStrategyReport) {
  const Strings report_keys = {"domain",
                               "generated_at",
                               "audit",
                               "active_sprint",
                               "full_pillar_backlog",
                               "full_video_backlog",
                               "full_build_backlog"};
  // The strategy nests an audit of the same domain under its audit member.
  const auto get = server.request("GET", "/api/coach/strategy?domain=" + domain());
  ASSERT_EQ(get.status, 200) << get.body;
  const auto got = ordered_json::parse(get.body);
  EXPECT_EQ(keys(got), report_keys);
  EXPECT_EQ(keys(got["active_sprint"]),
            (Strings{"sprint_number", "theme", "objective", "pillar_articles", "video_briefs",
                     "build_tasks", "estimated_days"}));
  EXPECT_EQ(got["audit"]["domain"], domain());
  // An unpublished article has no published_url member.
  EXPECT_EQ(keys(got["full_pillar_backlog"][0]).back(), "is_published");

  const auto post = server.json(
      "POST", "/api/coach/audit",
      R"({"domain":")" + domain() + R"(","sitemap":")" + map_url() + R"(","other":[1]})");
  ASSERT_EQ(post.status, 200) << post.body;
  const auto posted = ordered_json::parse(post.body);
  EXPECT_EQ(keys(posted), report_keys);  // the strategy, not the audit
  EXPECT_EQ(posted["audit"]["sitemap_url"], map_url());
  EXPECT_EQ(posted["full_pillar_backlog"][0]["id"], "cluster-pillar-0");

  // The array form of the body, members in declared order.
  const auto array = server.json("POST", "/api/coach/audit", R"([")" + domain() + R"(", null])");
  ASSERT_EQ(array.status, 200) << array.body;
  // The positional form binds domain first and then a null sitemap.
  EXPECT_EQ(ordered_json::parse(array.body)["domain"], domain());
}

TEST_F(CoachRoutesTest, WithoutADomainTheDefaultCoachDomainIsUsed) {
  testing::ScopedEnv env;
  // The default domain is a real host, so its traffic is sent to a closed local proxy instead of
  // the network.
  keep_off_the_network(env);
  const std::string fallback(coach::k_default_coach_domain);
  // An empty value, a lone encoded space and "+//" all fall back. "+" form-decodes to a space, so
  // "+//" becomes a space and two slashes.
  for (const std::string target : {"/api/coach/audit", "/api/coach/audit?domain=",
                                   "/api/coach/audit?domain=%20", "/api/coach/audit?domain=+//"}) {
    const auto r = server.request("GET", target);
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_EQ(ordered_json::parse(r.body)["domain"], fallback) << target;
  }
  // A body with no domain, a null domain or a domain of only spaces falls back the same way.
  for (const std::string body : {"{}", R"({"domain":null})", R"({"domain":"  "})"}) {
    const auto r = server.json("POST", "/api/coach/audit", body);
    ASSERT_EQ(r.status, 200) << body;
    EXPECT_EQ(ordered_json::parse(r.body)["domain"], fallback) << body;
  }
  const auto strategy = server.request("GET", "/api/coach/strategy");
  EXPECT_EQ(ordered_json::parse(strategy.body)["domain"], fallback);
}

// Each refusal is checked by status and, where answer is not empty, by its whole body; the
// malformed "{" is checked by status only.
TEST_F(CoachRoutesTest, RefusalsOfTheQueryAndTheBody) {
  const struct {
    std::string method;
    std::string target;
    std::string body;
    bool json;
    int status;
    std::string answer;
  } cases[] = {
      {"GET", "/api/coach/audit?domain=a.com&domain=b.com", "", false, 400,
       "Failed to deserialize query string: duplicate field `domain`"},
      {"GET", "/api/coach/strategy?sitemap=a&sitemap=b", "", false, 400,
       "Failed to deserialize query string: duplicate field `sitemap`"},
      {"POST", "/api/coach/audit", R"({"domain":"a"})", false, 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/coach/audit", "{", true, 400, ""},
      {"POST", "/api/coach/audit", R"({"domain":"a","domain":"b"})", true, 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `domain` at "
       "line 1 column 22"},
      {"POST", "/api/coach/audit", R"({"sitemap":5})", true, 422,
       "Failed to deserialize the JSON body into the target type: sitemap: invalid type: "
       "integer `5`, expected a string at line 1 column 12"},
      {"POST", "/api/coach/audit", "7", true, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `7`, "
       "expected struct CoachPostReq at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The 415 case goes through server.request, which the expected answer shows is not sent with a
    // JSON content type; the other cases use server.json.
    const auto r = c.json ? server.json(c.method, c.target, c.body)
                          : server.request(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.target << " " << c.body;
    }
  }
  EXPECT_EQ(site.request_count(), 0u);  // nothing refused reached the network
}

// A plain TestServer and a wrong bearer token. Inputs that would otherwise get 400, a duplicate
// query field or the unterminated "{", are answered 401 instead.
TEST(CoachRoutesToken, CheckedBeforeAnyInput) {
  TestServer server;
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"authorization", "Bearer wrong-token-000000"}};
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/coach/audit?domain=a&domain=b"},
           {"GET", "/api/coach/strategy"},
           {"POST", "/api/coach/audit"}}) {
    const auto r = server.request(method, target, "{", wrong);
    EXPECT_EQ(r.status, 401) << target;
    EXPECT_EQ(r.body, R"({"error":"unauthorized"})") << target;
  }
  // Settings with no token turn the admin routes off. Every coach route then answers 404 with the
  // same error, whatever the body holds.
  TestServer disabled{core::Settings{}};
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/coach/audit"},
                                                        {"GET", "/api/coach/strategy"},
                                                        {"POST", "/api/coach/audit"}}) {
    const auto r = disabled.request(method, target, "{");
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"j({"error":"admin API disabled (no api token configured)"})j") << target;
  }
}

}  // namespace
}  // namespace kestrune::api
