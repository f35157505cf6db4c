// The fourteen tools: the request each call makes (as the fake admin API records it), the domain,
// integer and confirm rules, the refusals, and how the admin API's answer becomes the result.
#include "mcp/tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/mcp_fixture.hpp"
#include "support/sockets.hpp"

namespace kestrune::mcp {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

// Each case sends one tools/call with id 1. text and is_error build the expected answer through
// text_answer, and request is compared with what the fake recorded.
struct ToolCase {
  const char* label;
  const char* tool;
  json arguments;
  std::string text;     // the result text
  bool is_error;        // whether the result has "isError": true
  std::string request;  // "METHOD target body" as the admin API received it, "" for none
};

// The fake echoes method, target and body, so a successful call's text equals its recorded
// request. The cases show query parameters always ordered days, limit, min_impressions, and only
// JSON integers within signed 64 bits passing. In the PATCH body, a null listing_url is left out
// while an empty notes is kept, keys sorted.
TEST_F(McpTest, EachToolCallMakesItsOneRequestOrNone) {
  // 249 letters plus ".com" make 253 bytes, the longest domain accepted; 250 letters make 254,
  // which is refused.
  const std::string domain253 = std::string(249, 'a') + ".com";
  const std::string domain254 = std::string(250, 'a') + ".com";
  const std::string refused = "domain must look like example.com";
  const ToolCase cases[] = {
      // One request per tool, answered 200 by the fake with what it received.
      {"sites", "seo_sites", json::object(), "GET /api/sites ", false, "GET /api/sites "},
      {"status", "seo_status", nullptr, "GET /api/status ", false, "GET /api/status "},
      {"wins: domain trimmed and lower-cased, query in fixed order",
       "seo_quick_wins",
       {{"domain", " Example.COM\t"}, {"limit", 10}, {"days", 7}},
       "GET /api/sites/example.com/wins?days=7&limit=10 ",
       false,
       "GET /api/sites/example.com/wins?days=7&limit=10 "},
      {"keywords: negative days pass",
       "seo_keywords",
       {{"domain", "example.com"}, {"days", -3}},
       "GET /api/sites/example.com/keywords?days=-3 ",
       false,
       "GET /api/sites/example.com/keywords?days=-3 "},
      {"keywords: what is not an integer is left out",
       "seo_keywords",
       {{"domain", "example.com"}, {"days", 7.5}, {"min_impressions", "5"}, {"limit", true}},
       "GET /api/sites/example.com/keywords ",
       false,
       "GET /api/sites/example.com/keywords "},
      {"keywords: the signed 64-bit range", "seo_keywords",
       json::parse(R"({"domain":"example.com","days":9223372036854775807,)"
                   R"("min_impressions":-9223372036854775808,"limit":9223372036854775808})"),
       "GET /api/sites/example.com/keywords?days=9223372036854775807&min_impressions="
       "-9223372036854775808 ",
       false,
       "GET /api/sites/example.com/keywords?days=9223372036854775807&min_impressions="
       "-9223372036854775808 "},
      {"pagespeed",
       "seo_pagespeed",
       {{"domain", "example.com"}},
       "GET /api/sites/example.com/pagespeed ",
       false,
       "GET /api/sites/example.com/pagespeed "},
      {"sitemap issues",
       "seo_sitemap_issues",
       {{"domain", "example.com"}},
       "GET /api/sites/example.com/sitemap ",
       false,
       "GET /api/sites/example.com/sitemap "},
      {"backlinks",
       "seo_backlinks",
       {{"domain", "example.com"}},
       "GET /api/sites/example.com/backlinks ",
       false,
       "GET /api/sites/example.com/backlinks "},
      {"backlink pages",
       "seo_backlink_pages",
       {{"domain", "example.com"}},
       "GET /api/sites/example.com/backlinks/pages ",
       false,
       "GET /api/sites/example.com/backlinks/pages "},
      {"authority ignores a domain",
       "seo_authority",
       {{"domain", 5}},
       "GET /api/authority ",
       false,
       "GET /api/authority "},
      {"mentions",
       "seo_ai_mentions",
       {{"domain", "example.com"}},
       "GET /api/sites/example.com/mentions ",
       false,
       "GET /api/sites/example.com/mentions "},
      {"sync confirmed: POST without a body",
       "seo_sync_now",
       {{"domain", "example.com"}, {"days", 30}, {"confirm", true}},
       "POST /api/sites/example.com/gsc/sync?days=30 ",
       false,
       "POST /api/sites/example.com/gsc/sync?days=30 "},
      {"listing confirmed: the given texts, an empty one too",
       "seo_set_backlink_status",
       {{"domain", "example.com"},
        {"id", 5},
        {"status", "live"},
        {"notes", ""},
        {"listing_url", nullptr},
        {"confirm", true}},
       R"(PATCH /api/sites/example.com/backlinks/5 {"notes":"","status":"live"})",
       false,
       R"(PATCH /api/sites/example.com/backlinks/5 {"notes":"","status":"live"})"},
      {"prompt confirmed: trimmed",
       "seo_add_prompt",
       {{"domain", "example.com"}, {"prompt", "\u3000 best crm? \n"}, {"confirm", true}},
       R"(POST /api/sites/example.com/prompts {"prompt":"best crm?"})",
       false,
       R"(POST /api/sites/example.com/prompts {"prompt":"best crm?"})"},
      {"submit sitemap confirmed",
       "seo_submit_sitemap",
       {{"domain", "example.com"}, {"confirm", true}},
       "POST /api/sites/example.com/sitemap/submit ",
       false,
       "POST /api/sites/example.com/sitemap/submit "},

      // Without confirm: true a tool that changes data only says what it would do.
      {"sync unconfirmed",
       "seo_sync_now",
       {{"domain", "example.com"}, {"days", 30}},
       "Not done yet. This would POST /api/sites/example.com/gsc/sync?days=30. Call again with "
       "confirm: true to do it.",
       false,
       ""},
      {"listing unconfirmed",
       "seo_set_backlink_status",
       {{"domain", "example.com"}, {"id", 5}, {"status", "live"}, {"notes", "approved"}},
       R"(Not done yet. This would PATCH /api/sites/example.com/backlinks/5 with {"notes":"approved","status":"live"}. Call again with confirm: true to do it.)",
       false,
       ""},
      {"confirm as a text",
       "seo_submit_sitemap",
       {{"domain", "example.com"}, {"confirm", "true"}},
       "Not done yet. This would POST /api/sites/example.com/sitemap/submit. Call again with "
       "confirm: true to do it.",
       false,
       ""},
      {"confirm as a number",
       "seo_add_prompt",
       {{"domain", "example.com"}, {"prompt", "q"}, {"confirm", 1}},
       R"(Not done yet. This would POST /api/sites/example.com/prompts with {"prompt":"q"}. Call again with confirm: true to do it.)",
       false,
       ""},

      // Refusals come before the confirm rule and send nothing.
      {"unknown tool: case counts", "SEO_SITES", json::object(), "unknown tool SEO_SITES", true,
       ""},
      {"unknown tool: empty name", "", json::object(), "unknown tool ", true, ""},
      {"id as a text",
       "seo_set_backlink_status",
       {{"domain", "example.com"}, {"id", "5"}, {"status", "live"}, {"confirm", true}},
       "id is required",
       true,
       ""},
      {"id with a fraction",
       "seo_set_backlink_status",
       {{"domain", "example.com"}, {"id", 5.0}, {"status", "live"}},
       "id is required",
       true,
       ""},
      {"no field given as a text",
       "seo_set_backlink_status",
       {{"domain", "example.com"}, {"id", 5}, {"listing_url", nullptr}},
       "give status, listing_url or notes",
       true,
       ""},
      {"blank prompt",
       "seo_add_prompt",
       {{"domain", "example.com"}, {"prompt", "   "}, {"confirm", true}},
       "prompt is required",
       true,
       ""},
      {"prompt not a text",
       "seo_add_prompt",
       {{"domain", "example.com"}, {"prompt", 3}},
       "prompt is required",
       true,
       ""},

      // The domain rule.
      {"253 bytes",
       "seo_backlinks",
       {{"domain", domain253}},
       "GET /api/sites/" + domain253 + "/backlinks ",
       false,
       "GET /api/sites/" + domain253 + "/backlinks "},
      {"254 bytes", "seo_backlinks", {{"domain", domain254}}, refused, true, ""},
      {"localhost",
       "seo_pagespeed",
       {{"domain", "localhost"}},
       "GET /api/sites/localhost/pagespeed ",
       false,
       "GET /api/sites/localhost/pagespeed "},
      {"a blank inside", "seo_backlinks", {{"domain", "exa mple.com"}}, refused, true, ""},
      {"a trailing slash", "seo_backlinks", {{"domain", "example.com/"}}, refused, true, ""},
      {"a scheme", "seo_backlinks", {{"domain", "https://example.com"}}, refused, true, ""},
      {"..", "seo_backlinks", {{"domain", ".."}}, refused, true, ""},
      {".", "seo_backlinks", {{"domain", "."}}, refused, true, ""},
      {"empty", "seo_backlinks", {{"domain", ""}}, refused, true, ""},
      {"only white space", "seo_backlinks", {{"domain", "\u00a0 "}}, refused, true, ""},
      {"missing", "seo_backlinks", json::object(), refused, true, ""},
      {"a number", "seo_backlinks", {{"domain", 5}}, refused, true, ""},
      {"non-ASCII letters", "seo_backlinks", {{"domain", "exämple.com"}}, refused, true, ""},
      {"arguments not an object", "seo_backlinks", json::array({"example.com"}), refused, true, ""},
      {"arguments not an object, no site needed", "seo_sites", "x", "GET /api/sites ", false,
       "GET /api/sites "},
      {"refusal before confirm",
       "seo_sync_now",
       {{"domain", "https://example.com"}},
       refused,
       true,
       ""},
  };
  // The fixture registers only fixed paths, so the route for the 253-byte domain is added here
  // with the same echo handler.
  admin().on("/api/sites/" + domain253 + "/backlinks", [](const support::FakeRequest& r) {
    return support::FakeResponse{200, r.method + " " + r.target + " " + r.body};
  });
  for (const auto& c : cases) {
    const std::size_t before = admin().request_count();
    // Each case gets its own server run on a single line.
    const Exchange e = run(call_line(c.tool, c.arguments));
    EXPECT_FALSE(e.error) << c.label;
    EXPECT_EQ(e.out, text_answer(c.text, c.is_error)) << c.label;
    const auto requests = admin().requests();
    // Refusals and unconfirmed calls must leave the request count as it was.
    if (c.request.empty()) {
      EXPECT_EQ(requests.size(), before) << c.label << ": no request may be sent";
      continue;
    }
    ASSERT_EQ(requests.size(), before + 1) << c.label;
    const auto& r = requests.back();
    EXPECT_EQ(r.method + " " + r.target + " " + r.body, c.request) << c.label;
    // Every request sent carries the context's token as a bearer header.
    ASSERT_NE(r.header("authorization"), nullptr) << c.label;
    EXPECT_EQ(*r.header("authorization"), "Bearer secret-token") << c.label;
    EXPECT_EQ(r.header("user-agent"), nullptr) << c.label << ": the bridge sends no user agent";
    // A content type goes out only with a JSON body; the GETs and the bodiless POSTs have none.
    if (r.body.empty()) {
      EXPECT_EQ(r.header("content-type"), nullptr) << c.label;
    } else {
      ASSERT_NE(r.header("content-type"), nullptr) << c.label;
      EXPECT_EQ(*r.header("content-type"), "application/json") << c.label;
    }
  }
}

// These routes take the place of the fixture's echo. Cases show that a 2xx with no body reads
// "ok", a non-empty 2xx body passes as is, and any other status becomes an error text with the
// code, reason phrase and body. An unknown code such as 599 gets a placeholder phrase, and a byte
// that is not UTF-8 becomes U+FFFD.
TEST_F(McpTest, TheAdminAnswerBecomesTheResult) {
  admin().on("/api/status", support::FakeResponse{204});
  admin().on("/api/sites", support::FakeResponse{200, ""});
  admin().on("/api/sites/example.com/gsc/sync",
             support::FakeResponse::json(R"({"status":"started"})", 202));
  admin().on("/api/authority", support::FakeResponse{599, "odd"});
  admin().on("/api/sites/example.com/mentions", support::FakeResponse{200, "caf\xe9"});
  admin().on("/api/sites/example.com/sitemap",
             support::FakeResponse::json(R"({"error":"site not found"})", 404));
  const struct {
    const char* tool;
    json arguments;
    std::string text;
    bool is_error;
  } cases[] = {
      {"seo_status", nullptr, "ok", false},
      {"seo_sites", nullptr, "ok", false},
      {"seo_sync_now",
       {{"domain", "example.com"}, {"confirm", true}},
       R"({"status":"started"})",
       false},
      {"seo_authority", nullptr, "kestrune answered 599 <unknown status code>: odd", true},
      {"seo_ai_mentions", {{"domain", "example.com"}}, "caf\uFFFD", false},
      {"seo_sitemap_issues",
       {{"domain", "example.com"}},
       R"(kestrune answered 404 Not Found: {"error":"site not found"})",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(call_line(c.tool, c.arguments)).out, text_answer(c.text, c.is_error)) << c.tool;
  }
}

TEST_F(McpTest, AWrongTokenShowsTheAdminApisOwnAnswer) {
  admin().on("/api/sites", [](const support::FakeRequest& r) {
    const std::string* auth = r.header("authorization");
    if (auth && *auth == "Bearer right") return support::FakeResponse::json("[]");
    return support::FakeResponse::json(R"({"error":"unauthorized"})", 401);
  });
  // {} passes no base URL, so the fake's own URL is used with the chosen token. The 401 body is
  // passed on inside the error text.
  EXPECT_EQ(run(call_line("seo_sites", nullptr), context({}, "right")).out,
            text_answer("[]", false));
  EXPECT_EQ(run(call_line("seo_sites", nullptr), context({}, "wrong")).out,
            text_answer(R"(kestrune answered 401 Unauthorized: {"error":"unauthorized"})", true));
  // An empty token still sends the header, with nothing after "Bearer ".
  EXPECT_EQ(run(call_line("seo_sites", nullptr), context({}, "")).out,
            text_answer(R"(kestrune answered 401 Unauthorized: {"error":"unauthorized"})", true));
  // There is one recorded request per call, with the third made using the empty token.
  const auto requests = admin().requests();
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_NE(requests[2].header("authorization"), nullptr);
  EXPECT_EQ(*requests[2].header("authorization"), "Bearer");  // the receiver trims the blank
}

TEST_F(McpTest, TrailingSlashesOfTheBaseUrlAreDroppedButTheTextKeepsThem) {
  // url("//") ends in two slashes, and the bridge drops them before appending /api/sites.
  const std::string base = admin().url("//");
  EXPECT_EQ(run(call_line("seo_sites", nullptr), context(base)).out,
            text_answer("GET /api/sites ", false));
  EXPECT_EQ(admin().requests().back().target, "/api/sites");

  // Nothing accepts connections on closed_port, so the call fails before any HTTP answer, and the
  // text names the base as given, trailing slash kept.
  const std::string closed = "http://127.0.0.1:" + std::to_string(support::closed_port()) + "/";
  const Exchange e = run(call_line("seo_sites", nullptr), context(closed));
  const json answer = json::parse(e.out);
  EXPECT_THAT(answer["result"]["content"][0]["text"].get<std::string>(),
              StartsWith("kestrune unreachable at " + closed + ": "));
  EXPECT_EQ(answer["result"]["isError"], true);
}

// Each scripted server sends a head and three bytes of body, then stops. A 200 whose
// Content-Length exceeds what arrives reads "ok", as an empty body does. A chunked 503 whose chunk
// announces more than arrives shows nothing after the reason phrase.
TEST_F(McpTest, AnAnswerWhoseBodyBreaksOffCountsAsAnEmptyBody) {
  const struct {
    std::string head;
    std::string expected;
    bool is_error;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "ok", false},
      {"HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n",
       "kestrune answered 503 Service Unavailable: ", true},
  };
  for (const auto& c : cases) {
    support::ScriptedServer server(
        [&](support::ScriptedServer::Connection& connection) { connection.send(c.head + "cut"); });
    EXPECT_EQ(run(call_line("seo_sites", nullptr), context(server.url(""))).out,
              text_answer(c.expected, c.is_error))
        << c.head;
  }
}

// Safe forms: a token that a header cannot hold never reaches the wire, a redirect is never
// followed (so the token never reaches another host), a malformed base URL is a failed call.
TEST_F(McpTest, NeitherHeaderInjectionNorRedirectsCarryTheToken) {
  // Tokens holding CR, LF, another control byte, DEL or NUL cannot form a header. The call is
  // reported as unreachable with "invalid HTTP request header", and the count check after the loop
  // shows no request arrived.
  for (const std::string& token :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nen"), std::string("tok\x01"),
        std::string("tok\x7f"), std::string("to\0k", 4)}) {
    const McpContext ctx = context({}, token);
    // These tools need no domain, so the token alone decides the outcome.
    for (const char* tool : {"seo_sites", "seo_status", "seo_authority"}) {
      EXPECT_EQ(
          run(call_line(tool, nullptr), ctx).out,
          text_answer("kestrune unreachable at " + ctx.base_url + ": invalid HTTP request header",
                      true))
          << tool;
    }
  }
  EXPECT_EQ(admin().request_count(), 0u);

  // A second fake stands as the redirect target. The 307 comes back as an error with an empty
  // body, and the second fake receives no request.
  support::FakeServer elsewhere;
  elsewhere.on("/api/sites", support::FakeResponse{200, "stolen"});
  admin().on("/api/sites", support::FakeResponse::redirect(elsewhere.url("/api/sites"), 307));
  const Exchange e = run(call_line("seo_sites", nullptr));
  EXPECT_EQ(e.out, text_answer("kestrune answered 307 Temporary Redirect: ", true));
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // Text that is not a URL, a scheme other than http, and the empty string each fail without a
  // request and are reported as unreachable with the base as given.
  for (const char* base : {"not a url", "ftp://127.0.0.1/", ""}) {
    const json answer = json::parse(run(call_line("seo_sites", nullptr), context(base)).out);
    EXPECT_THAT(answer["result"]["content"][0]["text"].get<std::string>(),
                StartsWith(std::string("kestrune unreachable at ") + base + ": "))
        << base;
    EXPECT_EQ(answer["result"]["isError"], true) << base;
  }
}

// report_query_string keeps integer fields in the order days, limit, min_impressions, zero
// included. It drops 1e2, which nlohmann::json stores as a floating-point value, and gives "" for
// anything that is not an object. days_query_suffix passes negative values and gives "" for
// nullopt.
TEST(McpQuery, ReportQueryAndDaysSuffix) {
  EXPECT_EQ(report_query_string(json{{"limit", 10}, {"days", 7}, {"min_impressions", "5"}}),
            "?days=7&limit=10");
  EXPECT_EQ(report_query_string(json{{"min_impressions", 0}}), "?min_impressions=0");
  EXPECT_EQ(report_query_string(json{{"days", 1e2}}), "");
  EXPECT_EQ(report_query_string(json::array({1, 2})), "");
  EXPECT_EQ(days_query_suffix(std::nullopt), "");
  EXPECT_EQ(days_query_suffix(-1), "?days=-1");
}

}  // namespace
}  // namespace kestrune::mcp
