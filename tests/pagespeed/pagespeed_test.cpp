// PageSpeed runs against a fake PageSpeed Insights on 127.0.0.1: the request sent, the metrics
// read from the answer, the failures stored in the row, and the site rule.
#include "pagespeed/pagespeed.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/open_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::pagespeed {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using support::FakeServer;

// Holds a '+', a '/' and a space, so the expected query shows each one encoded (%2B, %2F, '+');
// the redaction test also searches stored errors for pieces of it.
constexpr const char* k_key = "AIza+key/secret 1";

TEST(PageSpeedSiteRule, HostMustBeTheSiteDomainAfterNormalisation) {
  struct {
    const char* url;
    bool on_site;
  } cases[] = {
      {"https://example.com/", true},
      {"http://example.com:8080/a?b#c", true},  // scheme and port are not looked at
      {"https://www.example.com/p", true},
      {"https://WWW.Example.COM/p", true},
      {"ftp://example.com/x", true},
      {"https://blog.example.com/", false},
      {"https://example.com.evil.net/", false},
      {"https://notexample.com/", false},
      {"/only/a/path", false},
      {"example.com/page", false},  // no scheme: not an absolute URL
      {"mailto:someone@example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_on_site(c.url, "example.com"), c.on_site) << c.url;
}

// Only the exact lower-case word selects desktop; any other spelling, padding or value, the empty
// string included, falls back to mobile.
TEST(PageSpeedStrategy, OnlyExactlyDesktopIsDesktop) {
  EXPECT_EQ(effective_strategy("desktop"), "desktop");
  for (const char* other : {"mobile", "Desktop", "DESKTOP", "", " desktop", "tablet"})
    EXPECT_EQ(effective_strategy(other), "mobile") << other;
}

// Lab values come from lighthouseResult (the category score and audit numericValues) and field
// values from loadingExperience percentiles. The score is scaled to 0–100 and rounded (0.874 gives
// 87), and the field CLS percentile is divided by 100 (5 gives 0.05).
TEST(PageSpeedMetrics, ReadsNumbersAtTheirPathsOnly) {
  const std::string full = R"({
    "lighthouseResult": {
      "categories": {"performance": {"score": 0.874}},
      "audits": {
        "largest-contentful-paint": {"numericValue": 2534.5},
        "cumulative-layout-shift": {"numericValue": 0.012},
        "total-blocking-time": {"numericValue": 120}
      }
    },
    "loadingExperience": {"metrics": {
      "LARGEST_CONTENTFUL_PAINT_MS": {"percentile": 2100},
      "INTERACTION_TO_NEXT_PAINT": {"percentile": 180},
      "CUMULATIVE_LAYOUT_SHIFT_SCORE": {"percentile": 5}
    }}
  })";
  PageSpeedResult r;
  read_pagespeed_metrics(full, r);
  EXPECT_EQ(r.score, 87.0);
  EXPECT_EQ(r.lcp_ms, 2534.5);
  EXPECT_EQ(r.cls, 0.012);
  EXPECT_EQ(r.tbt_ms, 120.0);
  EXPECT_EQ(r.field_lcp_ms, 2100.0);
  EXPECT_EQ(r.field_inp_ms, 180.0);
  EXPECT_EQ(r.field_cls, 0.05);

  // Rounding edges: 0.875 becomes 88 and 0.005 becomes 1, so halves go up, and the integers 1 and
  // 0 count as numbers. A string, null, an array, a missing key, a score outside lighthouseResult,
  // a top-level array and text that is not JSON all leave the score empty instead of throwing.
  struct {
    const char* body;
    std::optional<double> score;
  } scores[] = {
      {R"({"lighthouseResult":{"categories":{"performance":{"score":0.875}}}})", 88.0},
      {R"({"lighthouseResult":{"categories":{"performance":{"score":0.005}}}})", 1.0},
      {R"({"lighthouseResult":{"categories":{"performance":{"score":1}}}})", 100.0},
      {R"({"lighthouseResult":{"categories":{"performance":{"score":0}}}})", 0.0},
      {R"({"lighthouseResult":{"categories":{"performance":{"score":"0.9"}}}})", std::nullopt},
      {R"({"lighthouseResult":{"categories":{"performance":{"score":null}}}})", std::nullopt},
      {R"({"lighthouseResult":{"categories":{"performance":[0.9]}}})", std::nullopt},
      {R"({"lighthouseResult":{"categories":{}}})", std::nullopt},
      {R"({"categories":{"performance":{"score":0.9}}})", std::nullopt},
      {R"([1, 2])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : scores) {
    PageSpeedResult s;
    read_pagespeed_metrics(c.body, s);
    EXPECT_EQ(s.score, c.score) << c.body;
    // None of these bodies carries audits or field data, so every other metric must stay empty
    // too; a malformed body may not leave partial values behind.
    EXPECT_FALSE(s.lcp_ms || s.cls || s.tbt_ms || s.field_lcp_ms || s.field_inp_ms || s.field_cls)
        << c.body;
  }
}

// Each test gets a fresh SQLite file in a temp directory, with settings pointing the PageSpeed
// endpoint at the fake server. Members are destroyed in reverse order of declaration, so the state
// and its database go before the temp directory, and the fake server goes last.
class PageSpeedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Settings settings;
    settings.google = core::GoogleConfig{};
    settings.google->pagespeed_key = k_key;
    settings.google->pagespeed_endpoint = fake.url("/runPagespeed");
    state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
    auto conn = state.db->acquire();
    // The site row is inserted directly and read back so site.id matches the database; in the
    // fresh database it is the first site, which the list test relies on when it writes site_id 1.
    conn->execute("INSERT INTO sites (domain, created_at) VALUES ('example.com', 0)");
    site = *db::get_site(*state.db, "example.com");
  }

  // Reads this site's stored rows in insertion order. The columns are passed positionally into
  // PageSpeedResult's brace initialiser, so their order must follow that type's fields, and NULL
  // columns become empty optionals.
  std::vector<PageSpeedResult> rows() {
    std::vector<PageSpeedResult> out;
    auto conn = state.db->acquire();
    auto st = conn->prepare(
        "SELECT url, strategy, ran_at, score, lcp_ms, cls, tbt_ms, field_lcp_ms, field_inp_ms, "
        "field_cls, error FROM pagespeed WHERE site_id = ? ORDER BY id");
    st.bind_all(site.id);
    while (st.step()) {
      out.push_back({st.get_text(0), st.get_text(1), st.get_int64(2), st.get_opt_double(3),
                     st.get_opt_double(4), st.get_opt_double(5), st.get_opt_double(6),
                     st.get_opt_double(7), st.get_opt_double(8), st.get_opt_double(9),
                     st.get_opt_text(10)});
    }
    return out;
  }

  FakeServer fake;
  testing::TempDir dir;
  core::AppState state;
  db::Site site;
};

TEST_F(PageSpeedRunTest, SendsTheQueryInOrderAndStoresTheRoundedScore) {
  fake.on("/runPagespeed", FakeResponse::json(
                               R"({"lighthouseResult":{"categories":{"performance":{"score":0.874}},
                                   "audits":{"total-blocking-time":{"numericValue":12.5}}}})"));
  // UTF-8 bytes, a space, '?', '=' and '&' inside the page URL must all be percent-encoded in the
  // url parameter (é as %C3%A9, space as '+'), so the page's own query cannot spill into the
  // request's parameters.
  const std::string url = "https://www.example.com/caf\xC3\xA9 page?q=a&b=c";
  // Timestamps taken before and after the call bound the ran_at the code stamps, since the exact
  // second is not known.
  auto before = core::now_unix();
  auto result = run_pagespeed(state, site, url, "desktop");
  auto after = core::now_unix();

  auto requests = fake.requests_to("/runPagespeed");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The parameters go in a fixed order: url, strategy, category=performance, then key.
  EXPECT_EQ(requests[0].query,
            "url=https%3A%2F%2Fwww.example.com%2Fcaf%C3%A9+page%3Fq%3Da%26b%3Dc"
            "&strategy=desktop&category=performance&key=AIza%2Bkey%2Fsecret+1");

  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  // The returned result must equal the stored row field for field, so callers see exactly what was
  // saved.
  EXPECT_EQ(stored[0], result);
  EXPECT_EQ(stored[0].url, url);  // exactly as received
  EXPECT_EQ(stored[0].strategy, "desktop");
  EXPECT_EQ(stored[0].score, 87.0);
  EXPECT_EQ(stored[0].tbt_ms, 12.5);
  // The answer had no LCP audit, so that column stays NULL while the metrics that were present are
  // filled.
  EXPECT_FALSE(stored[0].lcp_ms);
  EXPECT_FALSE(stored[0].error);
  EXPECT_GE(stored[0].ran_at, before);
  EXPECT_LE(stored[0].ran_at, after);
}

TEST_F(PageSpeedRunTest, WithoutAKeyNoKeyParameterAndAnyOtherStrategyIsMobile) {
  // Settings are shared immutable snapshots: the test copies them, drops the key and installs a
  // new pointer before the next run.
  core::Settings settings = *state.settings;
  settings.google->pagespeed_key.reset();
  state.settings = std::make_shared<const core::Settings>(settings);
  fake.on("/runPagespeed", FakeResponse::json("{}"));
  // 'Desktop' with a capital is not the exact word, so both the request and the returned strategy
  // become mobile.
  auto result = run_pagespeed(state, site, "https://example.com/", "Desktop");
  EXPECT_EQ(fake.requests_to("/runPagespeed").at(0).query,
            "url=https%3A%2F%2Fexample.com%2F&strategy=mobile&category=performance");
  EXPECT_EQ(result.strategy, "mobile");
  EXPECT_FALSE(result.score);  // an answer without values: every column NULL, no error
  EXPECT_FALSE(result.error);
}

TEST_F(PageSpeedRunTest, FailedMeasurementsAreStoredWithTheirError) {
  // A 700-byte body checks that the stored upstream text is cut to its first 500 characters.
  const std::string long_body(700, 'x');
  struct {
    FakeResponse answer;
    std::string error;
  } cases[] = {
      {FakeResponse(429, "Quota exceeded"), "upstream 429: Quota exceeded"},
      {FakeResponse(500, long_body), "upstream 500: " + std::string(500, 'x')},
      {FakeResponse(200, "<html>", "text/html"), "invalid JSON from upstream: "},
  };
  // Each failure still writes a row: status code and body text for a non-2xx answer, an
  // invalid-JSON message for a 200 whose body cannot be parsed, and no metric values in either
  // case.
  for (auto& c : cases) {
    fake.on("/runPagespeed", c.answer);
    auto result = run_pagespeed(state, site, "https://example.com/a", "mobile");
    ASSERT_TRUE(result.error) << c.error;
    // rfind at position 0 is a prefix test, because the invalid-JSON message may carry more text
    // after its fixed start.
    EXPECT_EQ(result.error->rfind(c.error, 0), 0u) << *result.error;
    EXPECT_FALSE(result.score || result.lcp_ms || result.field_cls) << c.error;
    EXPECT_EQ(rows().back(), result);
  }
  EXPECT_EQ(rows().size(), std::size(cases));
}

TEST_F(PageSpeedRunTest, TransportFailureIsStoredAsAnHttpError) {
  core::Settings settings = *state.settings;
  {
    // Destroying this server at the end of the scope leaves its port unused, so the request fails
    // to connect.
    FakeServer gone;
    settings.google->pagespeed_endpoint = gone.url("/runPagespeed");
  }  // nothing listens there any more
  state.settings = std::make_shared<const core::Settings>(settings);
  auto result = run_pagespeed(state, site, "https://example.com/", "mobile");
  ASSERT_TRUE(result.error);
  // Transport failures are stored with an 'http: ' prefix, and the message must not include the
  // endpoint's address.
  EXPECT_EQ(result.error->rfind("http: ", 0), 0u) << *result.error;
  EXPECT_EQ(result.error->find("127.0.0.1"), std::string::npos) << *result.error;
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PageSpeedRunTest, AnUpstreamThatStallsDropsOrNeverEndsIsStoredAsAnHttpError) {
  // A small time-out and answer cap in the client; the fakes block on their release at teardown.
  auto config = core::HttpClient::general_config();
  // A 300 ms timeout and a 64 KiB answer cap keep the three cases quick; the client is swapped
  // into the shared state before any run.
  config.timeout = std::chrono::milliseconds(300);
  config.max_answer_bytes = 64 * 1024;
  state.http = std::make_shared<core::HttpClient>(config);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const struct {
    std::string name;
    support::ScriptedServer::Script script;
    std::string error;
  } cases[] = {
      {"headers, then a stall",
       [&](auto& c) {
         // Content-Length promises 500 bytes but only a fragment is sent; the script then waits
         // for its release, so the client must give up by its timeout.
         if (c.send(head + "Content-Length: 500\r\n\r\n{\"lighthouseResult\"")) c.released.wait();
       },
       "http: Timeout was reached"},
      {"the connection dropped mid-answer",
       [&](auto& c) { c.send(head + "Content-Length: 500\r\n\r\n{\"lighthouseResult\""); },
       "http: Transferred a partial file"},
      {"an endless answer",
       [&](auto& c) {
         // A one-byte chunk comes first, then 0x4000-byte (16384) chunks until the client hangs
         // up; by the fourth big chunk the body holds 1 + 4 × 16384 = 65537 bytes, past the
         // 65536-byte cap.
         if (!c.send(head + "Transfer-Encoding: chunked\r\n\r\n1\r\n[\r\n")) return;
         while (c.send("4000\r\n" + std::string(0x4000, '[') + "\r\n")) {
         }
       },
       "http: answer larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Each case gets its own scripted server, torn down at the end of the iteration, and the
    // endpoint is repointed at it.
    support::ScriptedServer upstream(c.script);
    core::Settings settings = *state.settings;
    settings.google->pagespeed_endpoint = upstream.url("/runPagespeed");
    state.settings = std::make_shared<const core::Settings>(settings);
    const auto result = run_pagespeed(state, site, "https://example.com/", "mobile");
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(*result.error, c.error) << c.name;
    EXPECT_FALSE(result.score) << c.name;
  }
  const auto stored = rows();
  ASSERT_EQ(stored.size(), std::size(cases));
  // Every failed run still leaves a row, in case order, carrying the exact error text.
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].error, cases[i].error);
}

TEST_F(PageSpeedRunTest, TheKeyNeverReachesTheStoredError) {
  // A service that echoes the request line, key included, in its error and in a broken body.
  fake.on("/runPagespeed", [](const FakeRequest& r) {
    // The fake echoes the query, which carries the encoded key, and also the raw key, so both
    // forms must be removed from the stored error.
    return FakeResponse(400, "bad request /runPagespeed?" + r.query + " (key AIza+key/secret 1)");
  });
  auto failed = run_pagespeed(state, site, "https://example.com/", "mobile");
  // A 200 with a non-JSON body that quotes the key produces the invalid-JSON error, which must not
  // carry the key either.
  fake.on("/runPagespeed", [](const FakeRequest& r) {
    return FakeResponse(200, "AIza+key/secret 1 " + r.query, "application/json");
  });
  auto broken = run_pagespeed(state, site, "https://example.com/", "mobile");
  for (const auto& r : {failed, broken}) {
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->find("AIza"), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find("secret"), std::string::npos) << *r.error;
  }
  // In the error answer the key is replaced by a visible marker rather than silently dropped.
  EXPECT_NE(failed.error->find("[redacted]"), std::string::npos) << *failed.error;

  // However short the key, a successful answer is data and is read as sent.
  core::Settings settings = *state.settings;
  // A one-character key that also occurs in the answer (the 9 of 0.9) shows that redaction touches
  // only error text; a successful body is parsed unchanged and gives 90.
  settings.google->pagespeed_key = "9";
  state.settings = std::make_shared<const core::Settings>(settings);
  fake.on(
      "/runPagespeed",
      FakeResponse::json(R"({"lighthouseResult":{"categories":{"performance":{"score":0.9}}}})"));
  const auto whole = run_pagespeed(state, site, "https://example.com/", "mobile");
  EXPECT_FALSE(whole.error) << whole.error.value_or("");
  EXPECT_EQ(whole.score, 90.0);
}

TEST_F(PageSpeedRunTest, AUrlOffTheSiteIsRefusedWithoutARowOrRequest) {
  try {
    // The host check runs before anything else: an off-site URL throws an Invalid AppError naming
    // the URL and the domain, and neither a request nor a row is made.
    run_pagespeed(state, site, "https://blog.example.com/x", "mobile");
    FAIL() << "accepted";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.kind(), core::AppError::Kind::Invalid);
    EXPECT_EQ(e.text(), "https://blog.example.com/x is not on example.com");
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(PageSpeedRunTest, TheTaskGoesOnAfterAUrlThatFails) {
  fake.on(
      "/runPagespeed",
      FakeResponse::json(R"({"lighthouseResult":{"categories":{"performance":{"score":0.5}}}})"));
  ::testing::internal::CaptureStderr();
  // The middle URL is off the site; the task logs its error to stderr and goes on, so only the two
  // on-site URLs get rows, in list order.
  pagespeed_task(state, site,
                 {"https://example.com/a", "https://other.org/", "https://example.com/b"},
                 "desktop");
  std::string log = ::testing::internal::GetCapturedStderr();
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].url, "https://example.com/a");
  EXPECT_EQ(stored[1].url, "https://example.com/b");
  EXPECT_NE(log.find("pagespeed failed"), std::string::npos) << log;
  EXPECT_NE(log.find("https://other.org/ is not on example.com"), std::string::npos) << log;
}

TEST_F(PageSpeedRunTest, TheListKeepsTheLatestRowOfEachPageAndStrategyWorstFirst) {
  // With no rows at all the JSON is an empty array.
  EXPECT_EQ(pagespeed_results_json(latest_pagespeed(*state.db, site.id)), "[]");
  // Rows are inserted directly for site_id 1, plus a second site's row that must not appear. For
  // each (url, strategy) only the row with the highest ran_at counts, even when it failed: c's row
  // at 5 with no score hides its scored row at 4.
  auto conn = state.db->acquire();
  // (url, strategy, ran_at, score, error), in insertion order.
  conn->exec(R"(
    INSERT INTO pagespeed (site_id, url, strategy, ran_at, score, error) VALUES
      (1, 'https://example.com/b', 'mobile', 1, 40, NULL),
      (1, 'https://example.com/a', 'mobile', 2, 90, NULL),
      (1, 'https://example.com/a', 'desktop', 3, 95, NULL),
      (1, 'https://example.com/c', 'mobile', 4, 70, NULL),
      (1, 'https://example.com/c', 'mobile', 5, NULL, 'upstream 500: x'),
      (1, 'https://example.com/a', 'mobile', 6, 60, NULL),
      (1, 'https://example.com/0', 'mobile', 7, 60, NULL),
      (1, 'https://example.com/b', 'mobile', 8, 30, NULL);
    INSERT INTO sites (domain, created_at) VALUES ('other.org', 0);
    INSERT INTO pagespeed (site_id, url, strategy, ran_at, score) VALUES (2, 'https://other.org/', 'mobile', 9, 1);
  )");
  // In the expected order the NULL score comes first, then the scores ascend (30, 60, 60, 95); of
  // the two 60s, /0 comes before /a mobile.
  auto list = latest_pagespeed(*state.db, site.id);
  std::vector<std::string> order;
  for (const auto& r : list)
    order.push_back(r.url + " " + r.strategy + " " + std::to_string(r.ran_at));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "https://example.com/c mobile 5",  // failed latest run hides the good one
                       "https://example.com/b mobile 8", "https://example.com/0 mobile 7",
                       "https://example.com/a mobile 6", "https://example.com/a desktop 3"}));
  // The JSON keeps the row's field order and writes each missing value as null, with the error as
  // a string.
  EXPECT_EQ(pagespeed_results_json({list[0]}),
            R"([{"url":"https://example.com/c","strategy":"mobile","ran_at":5,"score":null,)"
            R"("lcp_ms":null,"cls":null,"tbt_ms":null,"field_lcp_ms":null,"field_inp_ms":null,)"
            R"("field_cls":null,"error":"upstream 500: x"}])");
}

}  // namespace
}  // namespace kestrune::pagespeed
