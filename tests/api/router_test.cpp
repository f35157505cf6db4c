// The router's shared answers over a real loopback connection: body limits, 404/405, HEAD, the
// body, query and path readers, literal-over-capture matching and keep-alive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/readers.hpp"
#include "api/report_query.hpp"
#include "api/site_lookup.hpp"
#include "app/build_router.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::bearer;
using testing::HttpConnection;
using testing::raw_request;
using testing::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The real route table (its quick-wins route shows the query readers' refusals) plus stand-ins
// for routes that later features add, built from the same readers, so the reader refusals can be
// seen end to end.
Router router_with_probes(const core::AppState& state) {
  // The real route table comes first and the probes are added onto it, so they share its gate and
  // its matching rules. Adding a route at a path whose capture name clashes throws, as the
  // literal-over-capture test below shows.
  Router router = app::build_router(state);
  // For "/api/sites/a.com/probes/-12" the reader yields ("a.com", -12), giving "a.com#-12". A
  // non-numeric id such as "abc" is refused 400 by the reader, but only once the token has passed:
  // a wrong token gets 401 first.
  auto id_route = [](Request& r) {
    auto [domain, id] = read_path_text_id(r);
    return Response::text(200, domain + "#" + std::to_string(id));
  };
  // Two methods on one path: a GET there is answered 405 with Allow "PATCH,DELETE", in the order
  // these two lines register them.
  router.add("PATCH", "/api/sites/{domain}/probes/{id}", Access::Admin, id_route);
  router.add("DELETE", "/api/sites/{domain}/probes/{id}", Access::Admin, id_route);
  // A literal "check" beside the "{domain}" capture of the next routes. GET /api/lookups/check is
  // answered 405 with Allow "POST" instead of falling to the GET capture, so a method mismatch on
  // a matched literal does not fall back.
  router.add("POST", "/api/lookups/check", Access::Open,
             [](Request&) { return Response::text(200, "check"); });
  // Open routes need no token. The cases send them with no headers and still get 200. The value is
  // the decoded segment: "b%C3%BCcher.de" comes back as the UTF-8 bytes of the name.
  auto lookup = [](Request& r) { return Response::text(200, read_path_text(r, "domain")); };
  router.add("GET", "/api/lookups/{domain}", Access::Open, lookup);
  router.add("DELETE", "/api/lookups/{domain}", Access::Open, lookup);
  // A route that reads a JSON body without declaring one: a fault of the route table.
  router.add("POST", "/api/undeclared", Access::Open, [](Request& r) {
    struct Empty {};
    read_json<Empty>(r, record<Empty>("Empty", {}));
    return Response::empty(200);
  });
  return router;
}

class RouterTest : public ::testing::Test {
 protected:
  // Each test gets its own server on loopback with the token settings and the probed table.
  TestServer server{testing::settings_with_token(), router_with_probes};
};

// The bearer header comes first; any extra headers, by default none, follow it in the given order.
Headers with_token(Headers extra = {}) {
  auto h = bearer();
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

// The content type the cases expect on Response::text answers and on the readers' plain-text
// refusals.
const std::string k_text = "text/plain; charset=utf-8";

TEST_F(RouterTest, SharedAnswers) {
  const Headers json = with_token({{"Content-Type", "application/json"}});
  struct {
    const char* method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
    // The expected Allow header; the empty default means the answer must carry none.
    std::string content_type;  // "-" for none
    std::string expected_body;
    std::string allow = "";
  } cases[] = {
      {"GET", "/nope", with_token(), "", 404, "-", ""},
      {"GET", "/api/sites/", with_token(), "", 404, "-", ""},
      {"GET", "/api//status", with_token(), "", 404, "-", ""},
      {"GET", "/api/%73tatus", with_token(), "", 404, "-", ""},
      {"PUT", "/api/sites", with_token(), "", 405, "-", "", "GET,HEAD,POST"},
      {"POST", "/api/status", with_token(), "", 405, "-", "", "GET,HEAD"},
      {"OPTIONS", "/api/status", with_token(), "", 405, "-", "", "GET,HEAD"},
      {"GET", "/api/sites/a.com/probes/1", with_token(), "", 405, "-", "", "PATCH,DELETE"},
      {"GET", "/api/lookups/check", with_token(), "", 405, "-", "", "POST"},
      {"PUT", "/api/sites/a.com/pagespeed", with_token(), "", 405, "-", "", "GET,HEAD,POST"},
      {"PUT", "/api/sites/a.com/gsc/sync", with_token(), "", 405, "-", "", "POST,GET,HEAD"},
      {"POST", "/api/undeclared", json, "{}", 500, "application/json",
       R"({"error":"internal error"})"},
      {"POST", "/api/lookups/check", {}, "", 200, k_text, "check"},
      {"GET",
       "/api/lookups/b%C3%BCcher.de",
       {},
       "",
       200,
       k_text,
       "b\xC3\xBC"
       "cher.de"},
      {"DELETE", "/api/sites/a.com/probes/-12", with_token(), "", 200, k_text, "a.com#-12"},
      {"PATCH", "/api/sites/a.com/probes/abc", with_token(), "", 400, k_text,
       "Invalid URL: Cannot parse value at index 1 with value `abc` to a `i64`"},
      {"PATCH", "/api/sites/a.com/probes/abc", bearer("wrong-token-0123456789"), "", 401,
       "application/json", R"({"error":"unauthorized"})"},
      {"GET", "/api/sites/%FF/wins", with_token(), "", 400, k_text,
       "Invalid URL: Invalid UTF-8 in `domain`"},
      {"GET", "/api/sites/example.com/wins?limit=abc", with_token(), "", 400, k_text,
       "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/api/sites/example.com/wins?days=1&days=2", with_token(), "", 400, k_text,
       "Failed to deserialize query string: duplicate field `days`"},
      {"GET", "/api/sites/example.com/wins?unknown=1", with_token(), "", 404, "application/json",
       R"({"error":"site not found"})"},
      {"POST", "/api/sites", with_token({{"Content-Type", "text/plain"}}), R"({"domain":"a.com"})",
       415, k_text, "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/sites", json, R"({"domain":)", 400, k_text,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 10"},
      {"POST", "/api/sites", json, "{}", 422, k_text,
       "Failed to deserialize the JSON body into the target type: missing field `domain` at line "
       "1 column 2"},
      {"POST",
       "/api/sites",
       {{"Authorization", "Bearer nope"}, {"Content-Type", "text/plain"}},
       "{",
       401,
       "application/json",
       R"({"error":"unauthorized"})"},
      {"GET",
       "/api/sites",
       {{"Content-Length", "65537"}},
       "",
       413,
       k_text,
       "length limit exceeded"},
      {"DELETE",
       "/nope",
       {{"Content-Length", "9999999999"}},
       "",
       413,
       k_text,
       "length limit exceeded"},
  };
  // A fresh connection per case, so a case whose answer closes the connection cannot break the
  // next one. raw_request sends only the listed headers, so cases with {} carry no token.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send(raw_request(c.method, c.target, c.headers, c.body)));
    auto response = connection.read_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-type").value_or("-"), c.content_type);
    EXPECT_EQ(response.body, c.expected_body);
    EXPECT_EQ(response.header("allow").value_or(""), c.allow);
  }
}

// The GET is made first so the HEAD's content-length can be checked against the real body size.
TEST_F(RouterTest, HeadAnswersTheGetHeadersWithoutABody) {
  auto get = server.request("GET", "/api/status");
  HttpConnection connection(server.port());
  auto head = connection.exchange("HEAD", "/api/status", bearer());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "application/json");
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  // The next answer on the same connection starts right away: nothing of a body was sent.
  auto refused = connection.exchange("HEAD", "/api/status");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(connection.exchange("GET", "/api/status", bearer()).body, get.body);
}

TEST_F(RouterTest, BodyAtTheLimitReachesTheRouteAndAChunkedOverflowIsRefused) {
  // Exactly k_body_limit bytes. The 18-character object fills the front and the rest is spaces,
  // which JSON allows after a value, so the body parses and creates the site (201).
  std::string at_limit(k_body_limit, ' ');
  at_limit.replace(0, 18, R"({"domain":"a.com"})");
  auto accepted = server.json("POST", "/api/sites", at_limit);
  EXPECT_EQ(accepted.status, 201) << accepted.body;

  // The wrapper is 25 characters, the padding 70,000 and the closing quote and brace 2, giving
  // 70,027 bytes. That is more than the limit, and it is sent without a Content-Length, so the
  // server can only find the excess while reading chunks.
  std::string big = R"({"domain":"a.com","pad":")" + std::string(70'000, 'x') + "\"}";
  HttpConnection connection(server.port());
  std::string chunked = "POST /api/sites HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                        std::string(testing::k_test_token) +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Eight full chunks of 8192 bytes (hex size line "2000") carry 65,536 bytes. The last chunk
  // carries the remaining 4,491 bytes ("118B").
  for (std::size_t i = 0; i < big.size(); i += 8192) {
    auto part = big.substr(i, 8192);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  connection.send(chunked);
  auto refused = connection.read_response();
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  // The rest of the body is left unread, so the server must close the connection rather than parse
  // leftover chunk bytes as a next request.
  EXPECT_EQ(refused.header("connection"), "close");
}

// Twenty requests on one connection, alternating a 405 (PUT) with a 200 (GET), so an error answer
// must not end keep-alive.
TEST_F(RouterTest, KeepAliveServesManyRequestsOnOneConnection) {
  HttpConnection connection(server.port());
  for (int i = 0; i < 20; ++i) {
    auto response = connection.exchange(i % 2 ? "GET" : "PUT", "/api/sites", bearer());
    ASSERT_EQ(response.status, i % 2 ? 200 : 405) << i;
  }
  // A pipelined pair is answered in order.
  connection.send(raw_request("GET", "/nope") + raw_request("GET", "/api/status", bearer()));
  EXPECT_EQ(connection.read_response().status, 404);
  EXPECT_EQ(connection.read_response().status, 200);
}

// What the router makes of a head alone: the route, the admin check's refusal, and whether the
// handler will read a body.
TEST(RouterAdmission, JudgesTheHeadAlone) {
  // The gate checks only that an authorization header is present, whatever its value. Its 401 is
  // what admit reports for an admin route without one.
  Router router([](const Request& r) {
    if (!r.header("authorization")) throw ApiError(401, "unauthorized");
  });
  auto ok = [](Request&) { return Response::empty(200); };
  router.add("POST", "/admin/json", Access::Admin, ok, BodyUse::Json);
  router.add("POST", "/admin/plain", Access::Admin, ok);
  router.add("GET", "/open", Access::Open, ok);
  // reads_body is true only for the route declared BodyUse::Json with a Content-Type of exactly
  // "application/json". "a/b+json", "text/plain" or no type still admit the route but give false,
  // and the plain route never reads a body.
  struct {
    const char* method;
    const char* path;
    Headers headers;
    int answer;  // 0: the route runs
    bool reads_body;
  } cases[] = {
      {"POST", "/nope", {}, 404, false},
      {"GET", "/admin/json", {{"Authorization", "x"}}, 405, false},
      {"POST", "/admin/json", {{"Content-Type", "application/json"}}, 401, false},
      {"POST",
       "/admin/json",
       {{"Authorization", "x"}, {"Content-Type", "application/json"}},
       0,
       true},
      {"POST", "/admin/json", {{"Authorization", "x"}, {"Content-Type", "a/b+json"}}, 0, false},
      {"POST", "/admin/json", {{"Authorization", "x"}, {"Content-Type", "text/plain"}}, 0, false},
      {"POST", "/admin/json", {{"Authorization", "x"}}, 0, false},
      {"POST",
       "/admin/plain",
       {{"Authorization", "x"}, {"Content-Type", "application/json"}},
       0,
       false},
      {"GET", "/open", {}, 0, false},
      {"HEAD", "/open", {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    auto admission = router.admit(request);
    // answer 0 means admit hands back the route; any other value is the status it answered with
    // instead.
    EXPECT_EQ(admission.route != nullptr, c.answer == 0);
    if (c.answer) {
      EXPECT_EQ(admission.answer.status, static_cast<unsigned>(c.answer));
    }
    EXPECT_EQ(admission.reads_body, c.reads_body);
  }
}

TEST_F(RouterTest, LiteralSegmentIsPreferredButACaptureStillMatchesBeneathIt) {
  Router router;
  router.add("GET", "/a/{x}/pages", Access::Open,
             [](Request&) { return Response::text(200, "capture"); });
  router.add("GET", "/a/lit", Access::Open,
             [](Request&) { return Response::text(200, "literal"); });
  Request request;
  request.method = "GET";
  // "/a/lit" exists but has no "pages" child, so matching backs up to the "{x}" capture at that
  // position.
  request.path = "/a/lit/pages";  // "lit" has no "pages" child: falls back to the capture
  EXPECT_EQ(router.handle(request).body, "capture");
  request.path = "/a/lit";
  EXPECT_EQ(router.handle(request).body, "literal");
  // A second capture name at the position already holding "{x}" is refused when the route is
  // added, not when a request arrives.
  EXPECT_THROW(router.add("GET", "/a/{y}/other", Access::Open,
                          [](Request&) { return Response::empty(200); }),
               std::logic_error);
}

// Every route of the table is marked admin but the OAuth callback, and the server can ask the
// router from the request head alone whether the gate refuses it.
TEST(RouterAccess, EveryRouteButTheCallbackIsAdminAndTheHeadAloneDecides) {
  // The table is built over a state holding only settings. The test only calls admit, which judges
  // the head, so no handler runs.
  core::AppState state;
  auto settings = testing::settings_with_token();
  state.settings = std::make_shared<const core::Settings>(settings);
  const Router router = app::build_router(state);
  struct {
    const char* method;
    const char* path;
    std::optional<Access> access;
  } routes[] = {
      {"GET", "/api/status", Access::Admin},
      {"HEAD", "/api/status", Access::Admin},
      {"GET", "/api/sites", Access::Admin},
      {"POST", "/api/sites", Access::Admin},
      {"PATCH", "/api/sites/a.com", Access::Admin},
      {"DELETE", "/api/sites/a.com", Access::Admin},
      {"GET", "/api/google/auth-url", Access::Admin},
      {"DELETE", "/api/google", Access::Admin},
      {"GET", "/oauth/google/callback", Access::Open},
      {"POST", "/api/sites/a.com/gsc/sync", Access::Admin},
      {"GET", "/api/sites/a.com/gsc/sync", Access::Admin},
      {"GET", "/api/sites/a.com/wins", Access::Admin},
      {"GET", "/api/sites/a.com/page", Access::Admin},
      {"POST", "/api/sites/a.com/pagespeed", Access::Admin},
      {"GET", "/api/sites/a.com/pagespeed", Access::Admin},
      {"GET", "/api/google/properties", Access::Admin},
      {"POST", "/api/sites/a.com/sitemap/submit", Access::Admin},
      {"PUT", "/api/sites", std::nullopt},    // 405
      {"GET", "/api/nothing", std::nullopt},  // 404
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    // No token: an admin route is refused from the head; anything else goes on (or is answered
    // 404/405 without the gate).
    Request head;
    head.method = r.method;
    head.path = r.path;
    auto admission = router.admit(head);
    // Paths with no route (404) or no such method (405) are answered before the gate, so even
    // without a token they must not read as 401.
    if (!r.access) {
      EXPECT_FALSE(admission.route);
      EXPECT_NE(admission.answer.status, 401u);
      continue;
    }
    EXPECT_EQ(admission.route == nullptr, *r.access == Access::Admin);
    if (!admission.route) {
      EXPECT_EQ(admission.answer.status, 401u);
      EXPECT_EQ(admission.answer.body, R"({"error":"unauthorized"})");
    }
    // With the token added to the same head, every listed route, admin or open, is admitted.
    head.headers = testing::bearer();
    EXPECT_TRUE(router.admit(head).route);
  }
}

// Every path of the route table, with the methods a 405 lists for it: in the order the table
// registers them, HEAD straight after GET. OPTIONS is registered nowhere.
TEST(RouterAllow, EveryPathListsItsMethodsInTableOrder) {
  // Each path is asked with OPTIONS, which no route registers, so the 405 lists exactly the
  // methods the table holds for it.
  core::AppState state;
  state.settings = std::make_shared<const core::Settings>(testing::settings_with_token());
  const Router router = app::build_router(state);
  const struct {
    const char* path;
    const char* allow;
  } paths[] = {
      {"/oauth/google/callback", "GET,HEAD"},
      {"/api/status", "GET,HEAD"},
      {"/api/google/auth-url", "GET,HEAD"},
      {"/api/google/properties", "GET,HEAD"},
      {"/api/google", "DELETE"},
      {"/api/sites", "GET,HEAD,POST"},
      {"/api/sites/a.com", "PATCH,DELETE"},
      {"/api/sites/a.com/gsc/sync", "POST,GET,HEAD"},
      {"/api/sites/a.com/wins", "GET,HEAD"},
      {"/api/sites/a.com/keywords", "GET,HEAD"},
      {"/api/sites/a.com/keywords/metrics", "POST"},
      {"/api/keyword-metrics", "POST"},
      {"/api/serp", "POST"},
      {"/api/dataforseo", "GET,HEAD,PUT,DELETE"},
      {"/api/sites/a.com/page", "GET,HEAD"},
      {"/api/sites/a.com/pagespeed", "GET,HEAD,POST"},
      {"/api/sites/a.com/prompts", "GET,HEAD,POST"},
      {"/api/sites/a.com/prompts/1", "PATCH,DELETE"},
      {"/api/sites/a.com/mentions", "GET,HEAD"},
      {"/api/sites/a.com/mentions/run", "POST"},
      {"/api/sites/a.com/backlinks", "GET,HEAD,POST"},
      {"/api/sites/a.com/backlinks/suggest", "POST"},
      {"/api/sites/a.com/backlinks/pages", "GET,HEAD"},
      {"/api/sites/a.com/backlinks/check", "POST"},
      {"/api/sites/a.com/profile", "GET,HEAD,PATCH"},
      {"/api/sites/a.com/backlinks/1", "PATCH,DELETE"},
      {"/api/sites/a.com/backlinks/1/check", "POST"},
      {"/api/sites/a.com/sitemap", "GET,HEAD,PATCH"},
      {"/api/sites/a.com/sitemap/check", "POST"},
      {"/api/sites/a.com/sitemap/submit", "POST"},
      {"/api/backlinks/authority", "POST"},
      {"/api/backlinks/blocked", "GET,HEAD,POST"},
      {"/api/backlinks/blocked/a.com", "DELETE"},
      {"/api/authority", "GET,HEAD,POST"},
      {"/api/authority/check", "POST"},
      {"/api/authority/a.com", "GET,HEAD,DELETE"},
      {"/api/opportunities/scan", "POST"},
      {"/api/coach/strategy", "GET,HEAD"},
      {"/api/coach/audit", "GET,HEAD,POST"},
  };
  // Pins the row count, so a route added to or removed from the table without updating this list
  // is caught here as well.
  static_assert(std::size(paths) == 39);
  for (const auto& p : paths) {
    Request head;
    head.method = "OPTIONS";
    head.path = p.path;
    head.headers = testing::bearer();
    const auto admission = router.admit(head);
    EXPECT_EQ(admission.answer.status, 405u) << p.path;
    // "(none)" makes a missing Allow header fail visibly instead of matching an empty expectation.
    std::string allow = "(none)";
    for (const auto& [name, value] : admission.answer.headers)
      if (name == "Allow") allow = value;
    EXPECT_EQ(allow, p.allow) << p.path;
  }
}

TEST(RouterAccess, AnAdminRouteNeedsAGate) {
  // A router built without a gate refuses an admin route when it is added, so an ungated admin
  // route never reaches a request.
  Router router;
  EXPECT_THROW(
      router.add("GET", "/x", Access::Admin, [](Request&) { return Response::empty(200); }),
      std::logic_error);
  // With a gate, the same route is added, and handle answers with the gate's 401 before the
  // handler can run.
  Router gated([](const Request&) { throw ApiError(401, "unauthorized"); });
  gated.add("GET", "/x", Access::Admin, [](Request&) { return Response::empty(200); });
  Request request;
  request.method = "GET";
  request.path = "/x";
  EXPECT_EQ(gated.handle(request).status, 401u);
}

}  // namespace
}  // namespace kestrune::api
