// The keyword-metrics cache against a fake DataForSEO: normal forms, what is sent (and how), what
// is stored, freshness, the per-call maximum, and the task envelope.
#include "dataforseo/metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/error.hpp"
#include "core/text.hpp"
#include "dataforseo/client.hpp"
#include "dataforseo/fake_dataforseo.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "support/errors.hpp"
#include "support/test_server.hpp"

namespace kestrune::dataforseo {
namespace {

using support::app_error_of;
using testing::FakeDataForSeo;
using testing::TestServer;

TEST(NormalizeKeyword, OneFormPerKeyword) {
  const std::string dotted_i = "\xC4\xB0";  // İ, lower-cased to i + U+0307
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {" SEO\tTools ", "seo tools"},
      {"seo  tools", "seo tools"},
      {"SEO TOOLS", "seo tools"},
      {"\xC2\xA0"
       "Best\xE2\x80\x83"
       "CRM\xE3\x80\x80",
       "best crm"},  // no-break, em, ideographic
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 M\xC3\x9C"
       "LLER",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 m\xC3\xBC"
       "ller"},  // ПРИВЕТ MÜLLER
      {"", ""},
      {" \t\n ", ""},
      {std::string(100, 'K'), std::string(80, 'k')},
      // İ becomes two characters before the cut: 80 in, the lower-cased text is 81 long.
      {dotted_i + std::string(79, 'A'), "i\xCC\x87" + std::string(78, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_keyword(c.in), c.want) << c.in;
}

TEST(ParseKeywordMetrics, ReadsWhatFitsAndLeavesTheRestNone) {
  using nlohmann::json;
  EXPECT_FALSE(parse_keyword_metrics(json::parse(R"({"keyword_info":{"search_volume":1}})")));
  EXPECT_FALSE(parse_keyword_metrics(json::parse(R"({"keyword":7})")));
  EXPECT_FALSE(parse_keyword_metrics(json::parse(R"(["keyword"])")));

  auto full = parse_keyword_metrics(testing::overview_item(" SEO  Tools"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->keyword, "seo tools");
  EXPECT_EQ(full->volume, 110);
  EXPECT_EQ(full->difficulty, 11);
  EXPECT_EQ(full->cpc, 5.5);
  EXPECT_EQ(full->intent, "commercial");

  auto odd = parse_keyword_metrics(
      json::parse(R"({"keyword":"x","keyword_info":{"search_volume":1.5,"cpc":3},)"
                  R"("keyword_properties":{"keyword_difficulty":18446744073709551615},)"
                  R"("search_intent_info":{"main_intent":null}})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->volume, std::nullopt);      // a float is no integer
  EXPECT_EQ(odd->difficulty, std::nullopt);  // beyond a signed 64-bit integer
  EXPECT_EQ(odd->cpc, 3.0);                  // an integer is a number
  EXPECT_EQ(odd->intent, std::nullopt);
  auto bare = parse_keyword_metrics(json::parse(R"({"keyword":"x","keyword_info":[1]})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->volume || bare->difficulty || bare->cpc || bare->intent);
}

TEST(DataForSeoResult, ChecksTheTaskEnvelope) {
  using nlohmann::json;
  EXPECT_TRUE(dataforseo_result(json::parse(R"({"tasks":[{"status_code":20000,"result":null}]})"))
                  .is_null());
  EXPECT_TRUE(
      dataforseo_result(json::parse(R"({"tasks":[{"status_code":20000,"result":[]}]})")).is_null());
  EXPECT_EQ(dataforseo_result(
                json::parse(R"({"tasks":[{"status_code":20000,"result":[{"a":1},{"a":2}]}]})"))
                .at("a"),
            1);
  // The top-level code counts when the task has none.
  EXPECT_TRUE(dataforseo_result(json::parse(R"({"status_code":20000,"tasks":[{"result":null}]})"))
                  .is_null());
  const struct {
    const char* answer;
    const char* text;
  } failures[] = {
      {R"({"status_code":40100,"status_message":"You are not authorized."})",
       "upstream 502: DataForSEO 40100: You are not authorized."},
      {R"({"tasks":[{"status_code":20000.0,"status_message":"Ok."}]})",
       "upstream 502: DataForSEO 0: Ok."},
      {R"({"tasks":[{"status_code":40501}],"status_message":"top"})",
       "upstream 502: DataForSEO 40501: top"},
      {R"({"tasks":[{"status_code":"20000"}]})", "upstream 502: DataForSEO 0: no result"},
      {R"({})", "upstream 502: DataForSEO 0: no result"},
      {R"([1,2])", "upstream 502: DataForSEO 0: no result"},
  };
  for (const auto& f : failures) {
    const auto e = app_error_of([&] { dataforseo_result(json::parse(f.answer)); });
    EXPECT_EQ(e.kind(), core::AppError::Kind::Upstream) << f.answer;
    EXPECT_EQ(e.text(), f.text) << f.answer;
  }
}

class MetricsTest : public ::testing::Test {
 protected:
  explicit MetricsTest(bool env = true, std::uint64_t max_keywords = 500)
      : server(fake.settings(env, max_keywords)) {}
  ~MetricsTest() override { core::set_clock_for_tests({}); }

  const core::AppState& state() const { return server.state(); }
  FetchCounts fetch(const std::vector<std::string>& keywords) {
    return fetch_keyword_metrics(state(), keywords);
  }
  // keyword -> fetched_at of the stored entries of `language`.
  std::map<std::string, std::int64_t> stored(const std::string& language = "en") {
    std::map<std::string, std::int64_t> out;
    auto conn = state().db->acquire();
    auto st = conn->prepare(
        "SELECT keyword, fetched_at FROM keyword_metrics WHERE location_code = 2840 AND "
        "language_code = ?");
    st.bind_all(language);
    while (st.step()) out[st.get_text(0)] = st.get_int64(1);
    return out;
  }
  void store(const std::string& keyword, std::int64_t fetched_at) {
    auto conn = state().db->acquire();
    conn->execute(
        "INSERT INTO keyword_metrics (keyword, location_code, language_code, volume, "
        "fetched_at) VALUES (?, 2840, 'en', 1, ?)",
        keyword, fetched_at);
  }
  static std::vector<std::string> numbered(std::size_t n, const std::string& prefix = "kw ") {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  }

  FakeDataForSeo fake;
  TestServer server;
};

TEST_F(MetricsTest, SendsDistinctNormalFormsWithBasicAuthAndSortedKeys) {
  fake.unknown = {"zz top"};
  const auto counts =
      fetch({" SEO\tTools ", "seo  tools", "a", " x ", "SEO TOOLS", "ZZ Top", "ab"});
  EXPECT_EQ(counts.fetched, 3u);
  EXPECT_EQ(counts.cached, 0u);
  EXPECT_EQ(counts.skipped, 0u);

  const auto requests = fake.server.requests_to(testing::k_overview_path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(*requests[0].header("authorization"), FakeDataForSeo::basic_header());
  EXPECT_EQ(*requests[0].header("authorization"), "Basic ZGZzLWxvZ2luOmRmcy1QQVNTV09SRC00Mg==");
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  EXPECT_EQ(
      requests[0].body,
      R"([{"keywords":["seo tools","zz top","ab"],"language_code":"en","location_code":2840}])");

  // Every sent keyword has an entry; the one DataForSEO did not return has NULL metrics.
  const auto cached = load_cached_metrics(state(), {"SEO Tools", "zz top", "ab", "unknown"});
  ASSERT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached.at("seo tools").volume, 90);
  EXPECT_EQ(cached.at("seo tools").cpc, 4.5);
  EXPECT_EQ(cached.at("seo tools").intent, "commercial");
  const auto& none = cached.at("zz top");
  EXPECT_FALSE(none.volume || none.difficulty || none.cpc || none.intent);

  // Fresh entries, the NULL one included, are not sent again.
  const auto again = fetch({"seo tools", "zz top", "new one"});
  EXPECT_EQ(again.fetched, 1u);
  EXPECT_EQ(again.cached, 2u);
  EXPECT_EQ(fake.overview_batches().back(), std::vector<std::string>{"new one"});
}

TEST_F(MetricsTest, AnEntryIsStaleAtThirtyDays) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  core::set_clock_for_tests([now] { return now; });
  store("fresh one", 1'800'000'000 - 2'591'999);
  store("stale one", 1'800'000'000 - 2'592'000);
  const auto counts = fetch({"fresh one", "stale one"});
  EXPECT_EQ(counts.cached, 1u);
  EXPECT_EQ(counts.fetched, 1u);
  EXPECT_EQ(fake.overview_batches(), std::vector<std::vector<std::string>>{{"stale one"}});
  EXPECT_EQ(stored().at("stale one"), 1'800'000'000);
  EXPECT_EQ(stored().at("fresh one"), 1'800'000'000 - 2'591'999);
}

// A maximum of 5,000 keywords per call, so that the batches are not cut.
class WideMetricsTest : public MetricsTest {
 protected:
  WideMetricsTest() : MetricsTest(true, 5000) {}
};

TEST_F(WideMetricsTest, BatchesOfSevenHundred) {
  const auto counts = fetch(numbered(1500));
  EXPECT_EQ(counts.fetched, 1500u);
  const auto batches = fake.overview_batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 700u);
  EXPECT_EQ(batches[1].size(), 700u);
  EXPECT_EQ(batches[2].size(), 100u);
  EXPECT_EQ(batches[1].front(), "kw 700");
  EXPECT_EQ(batches[2].back(), "kw 1499");
  EXPECT_EQ(stored().size(), 1500u);
  // Looked up in chunks of 500 bound keywords, all are found.
  EXPECT_EQ(load_cached_metrics(state(), numbered(1500)).size(), 1500u);
}

TEST_F(MetricsTest, AfterALanguageChangeOldEntriesAreNeitherUsedNorRefreshed) {
  fetch({"seo tools"});
  db::kv_set(*state().db, "dataforseo",
             R"({"login":"l","password":"p","location_code":2840,"language_code":"de",)"
             R"("max_keywords":500})");
  EXPECT_TRUE(load_cached_metrics(state(), {"seo tools"}).empty());
  EXPECT_EQ(fetch({"seo tools"}).fetched, 1u);
  EXPECT_EQ(stored("de").size(), 1u);
  EXPECT_EQ(stored("en").size(), 1u);
  EXPECT_EQ(*fake.server.requests_to(testing::k_overview_path).back().header("authorization"),
            core::basic_authorization("l", "p"));
}

TEST_F(WideMetricsTest, FailuresEndTheCallAndKeepEarlierBatches) {
  int calls = 0;
  fake.server.on(testing::k_overview_path, [&](const support::FakeRequest& r) {
    if (++calls == 1) {
      nlohmann::json items = nlohmann::json::array();
      const auto body = nlohmann::json::parse(r.body);
      for (const auto& k : body.at(0).at("keywords")) items.push_back(testing::overview_item(k));
      return support::FakeResponse::json(testing::task_answer({{"items", items}}));
    }
    return support::FakeResponse::json(
        R"({"tasks":[{"status_code":40200,"status_message":"Payment Required."}]})");
  });
  const auto e = app_error_of([&] { fetch(numbered(800)); });
  EXPECT_EQ(e.text(), "upstream 502: DataForSEO 40200: Payment Required.");
  EXPECT_EQ(stored().size(), 700u);

  const struct {
    support::FakeResponse answer;
    core::AppError::Kind kind;
    std::string text;
  } cases[] = {
      // An error page that echoes the credentials does not carry them on.
      {support::FakeResponse(
           401, std::string("bad password dfs-PASSWORD-42 for ") + FakeDataForSeo::basic_header()),
       core::AppError::Kind::Upstream, "upstream 401: bad password [redacted] for [redacted]"},
      {support::FakeResponse(200, "<html>"), core::AppError::Kind::Invalid,
       "invalid JSON from upstream: "},
  };
  for (const auto& c : cases) {
    fake.server.on(testing::k_overview_path, c.answer);
    const auto failure = app_error_of([&] { fetch({"another"}); });
    EXPECT_EQ(failure.kind(), c.kind);
    EXPECT_TRUE(core::starts_with(failure.text(), c.text)) << failure.text();
    EXPECT_EQ(failure.text().find(testing::k_dfs_password), std::string::npos);
  }
}

TEST_F(MetricsTest, MaxKeywordsCutsTheStaleList) {
  store("kw 0", core::now_unix());
  const auto counts = fetch(numbered(1001));
  EXPECT_EQ(counts.cached, 1u);
  EXPECT_EQ(counts.fetched, 500u);
  EXPECT_EQ(counts.skipped, 500u);
  const auto batches = fake.overview_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_EQ(batches[0].front(), "kw 1");
  EXPECT_EQ(batches[0].back(), "kw 500");
}

class UnconfiguredMetricsTest : public MetricsTest {
 protected:
  UnconfiguredMetricsTest() : MetricsTest(false) {}
};

TEST_F(UnconfiguredMetricsTest, FetchRefusesAndLookupFindsNothing) {
  for (const auto& keywords : {std::vector<std::string>{}, std::vector<std::string>{"seo"}}) {
    const auto e = app_error_of([&] { fetch(keywords); });
    EXPECT_EQ(e.kind(), core::AppError::Kind::Invalid);
    EXPECT_EQ(e.text(), k_not_configured);
  }
  store("seo tools", core::now_unix());
  EXPECT_TRUE(load_cached_metrics(state(), {"seo tools"}).empty());
  EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST(CachedMetricsRows, RequestOrderWithRepeats) {
  std::unordered_map<std::string, KeywordMetrics> cached;
  cached["seo tools"] = {"seo tools", 10, std::nullopt, 1.5, std::nullopt};
  cached["crm"] = {"crm", 5, 2, std::nullopt, "commercial"};
  const auto rows = cached_metrics_rows({"CRM", "missing", "SEO Tools", "seo  tools"}, cached);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].keyword, "crm");
  EXPECT_EQ(rows[1].keyword, "seo tools");
  EXPECT_EQ(rows[2].keyword, "seo tools");
}

}  // namespace
}  // namespace kestrune::dataforseo
