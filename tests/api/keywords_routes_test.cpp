// The keyword routes: defaults and bounds, the order of their refusals, cached metrics joined
// into the radar, the site's queries fed to the fetch, and the look-up of any keywords.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "dataforseo/fake_dataforseo.hpp"
#include "db/pool.hpp"
#include "keywords/keywords.hpp"
#include "keywords/keywords_json.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::FakeDataForSeo;
using testing::TestServer;

// Each test gets a fresh server built from the fake keyword-data server's settings. The
// constructor adds example.com through the API, expects 201, and then writes Search Console rows
// for site_id 1, the id every helper and case here takes that site to have.
class KeywordRoutesTest : public ::testing::Test {
 protected:
  // env is passed to fake.settings: true gives a server set up for keyword data, and false gives
  // one without it, which is all UnconfiguredKeywordRoutesTest changes.
  explicit KeywordRoutesTest(bool env = true) : server(fake.settings(env)) {
    EXPECT_EQ(server.json("POST", "/api/sites", R"({"domain":"example.com"})").status, 201);
    auto conn = server.state().db->acquire();
    // Groups that the bounds tell apart.
    const struct {
      const char* date;
      const char* query;
      std::int64_t impressions;
    } rows[] = {
        {"2026-03-09", "Best   CRM", 3},  {"2026-03-09", "crm tools", 40},
        {"2026-03-09", "crm pricing", 9}, {"2026-01-20", "old crm", 100},
        {"2024-11-16", "older crm", 100}, {"2024-06-01", "oldest crm", 100},
    };
    // Rows differ only in date, query and impressions. At the defaults (at least 5 impressions
    // over 28 days) crm tools and crm pricing qualify. A minimum of 1 adds Best   CRM, 60 days
    // adds old crm, 480 days adds older crm, and oldest crm stays outside every window tried. Best
    // CRM keeps its capitals and inner spaces so the join on the normalised form can be shown.
    for (const auto& r : rows)
      conn->execute(
          "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
          "VALUES (1, ?, ?, 'https://example.com/p', 0, ?, 9)",
          r.date, r.query, r.impressions);
  }
  // Serialises keyword_report for site 1 directly, so a route's body can be compared byte for byte
  // with the report for the bounds the route should have chosen.
  std::string radar(std::int64_t min_impressions, std::size_t limit, std::uint32_t days) {
    return keywords::radar_report_to_json(
        keywords::keyword_report(server.state(), 1, min_impressions, limit, days));
  }
  // Stores a metrics row under location 2840 and language en, with a null difficulty, cpc 0.5 and
  // intent commercial, stamped with the current time. The routes below are expected to give these
  // values back.
  void cache(const std::string& keyword, std::int64_t volume) {
    auto conn = server.state().db->acquire();
    conn->execute(
        "INSERT INTO keyword_metrics (keyword, location_code, language_code, volume, difficulty, "
        "cpc, intent, fetched_at) VALUES (?, 2840, 'en', ?, NULL, 0.5, 'commercial', ?)",
        keyword, volume, core::now_unix());
  }

  // Must stay declared before server: members are built in declaration order, and server's
  // initialiser calls fake.settings.
  FakeDataForSeo fake;
  TestServer server;
};

class UnconfiguredKeywordRoutesTest : public KeywordRoutesTest {
 protected:
  UnconfiguredKeywordRoutesTest() : KeywordRoutesTest(false) {}
};

// Each query string must give exactly the radar for the bounds listed. Missing values default to
// 5, 300 and 28, a minimum below 1 becomes 1, limit is held to 1..1000, days to 1..480, and
// unknown parameters such as other are ignored.
TEST_F(KeywordRoutesTest, GetKeywordsAppliesItsDefaultsAndBounds) {
  const struct {
    std::string query;
    std::int64_t min_impressions;
    std::size_t limit;
    std::uint32_t days;
  } cases[] = {
      {"", 5, 300, 28},
      {"?min_impressions=-3", 1, 300, 28},
      {"?min_impressions=0&limit=0", 1, 1, 28},
      {"?limit=5000&days=999", 5, 1000, 480},
      {"?days=0&min_impressions=1", 1, 300, 1},
      {"?days=60&other=x", 5, 300, 60},
  };
  for (const auto& c : cases) {
    const auto r = server.request("GET", "/api/sites/example.com/keywords" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, radar(c.min_impressions, c.limit, c.days)) << c.query;
  }
  // The bounds matter for this data.
  EXPECT_EQ(json::parse(radar(5, 300, 28))["keywords"].size(), 2u);
  // Each line changes one bound and the count moves: 2 at the defaults, 3 with minimum 1, 1 with
  // limit 1, 3 with 60 days and 4 with 480. The loop above therefore could not pass if the bounds
  // were ignored.
  EXPECT_EQ(json::parse(radar(1, 300, 28))["keywords"].size(), 3u);
  EXPECT_EQ(json::parse(radar(1, 1, 28))["keywords"].size(), 1u);
  EXPECT_EQ(json::parse(radar(5, 300, 60))["keywords"].size(), 3u);
  EXPECT_EQ(json::parse(radar(5, 300, 480))["keywords"].size(), 4u);
}

// Checks run as token, then query string, then site. The same unknown site answers 401 without a
// token, 400 when a parameter is malformed (negative days, text, a repeated key, a fraction), and
// 404 only once the query parses. The metrics route lets limit=x reach its site lookup while
// days=x fails, so it reads days but not limit.
TEST_F(KeywordRoutesTest, RefusalsComeInOrder) {
  const struct {
    std::string method;
    std::string target;
    bool token;
    int status;
  } cases[] = {
      {"GET", "/api/sites/nowhere.com/keywords?days=-1", false, 401},
      {"GET", "/api/sites/nowhere.com/keywords?days=-1", true, 400},
      {"GET", "/api/sites/nowhere.com/keywords?limit=abc", true, 400},
      {"GET", "/api/sites/nowhere.com/keywords?limit=1&limit=2", true, 400},
      {"GET", "/api/sites/nowhere.com/keywords?min_impressions=1.5", true, 400},
      {"GET", "/api/sites/nowhere.com/keywords", true, 404},
      {"POST", "/api/sites/nowhere.com/keywords/metrics?days=x", false, 401},
      {"POST", "/api/sites/nowhere.com/keywords/metrics?days=x", true, 400},
      {"POST", "/api/sites/nowhere.com/keywords/metrics?limit=x", true, 404},
      {"POST", "/api/keyword-metrics", false, 401},
  };
  for (const auto& c : cases) {
    // The four-argument form passes empty extras, which sends the request without the token that
    // the short form adds.
    const auto r =
        c.token ? server.request(c.method, c.target) : server.request(c.method, c.target, {}, {});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(r.body, R"({"error":"site not found"})");
    }
    if (c.status == 400) {
      EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
    }
  }
  // Every case is refused before any keyword data is fetched.
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// best crm is the lowercased, space-collapsed form of the stored query Best   CRM, so its cached
// volume, cpc and null difficulty appear on that row. crm pricing has no cached row and gets a
// null volume.
TEST_F(KeywordRoutesTest, GetKeywordsJoinsTheCachedMetricsOfTheNormalisedQuery) {
  cache("best crm", 880);
  cache("crm tools", 12);
  const auto body =
      json::parse(server.request("GET", "/api/sites/example.com/keywords?min_impressions=1").body);
  std::map<std::string, json> by_query;
  for (const auto& row : body["keywords"]) by_query[row["query"]] = row;
  EXPECT_EQ(by_query.at("Best   CRM")["volume"], 880);
  EXPECT_EQ(by_query.at("Best   CRM")["cpc"], 0.5);
  EXPECT_EQ(by_query.at("Best   CRM")["difficulty"], nullptr);
  EXPECT_EQ(by_query.at("Best   CRM")["intent"], "commercial");  // the radar's own
  EXPECT_EQ(by_query.at("crm tools")["volume"], 12);
  EXPECT_EQ(by_query.at("crm pricing")["volume"], nullptr);
}

// Without keyword-data settings the cached crm tools volume is not joined, and both fetching
// routes answer 422 with the not-configured body. A look-up without fetch, or with fetch false,
// answers an empty list even for a cached keyword.
TEST_F(UnconfiguredKeywordRoutesTest, WithoutSettingsMetricsStayNullAndFetchesRefuse) {
  cache("crm tools", 12);
  const auto body = json::parse(server.request("GET", "/api/sites/example.com/keywords").body);
  for (const auto& row : body["keywords"]) EXPECT_EQ(row["volume"], nullptr);

  const auto site = server.request("POST", "/api/sites/example.com/keywords/metrics");
  EXPECT_EQ(site.status, 422);
  EXPECT_EQ(site.body, testing::k_dfs_not_configured_body);
  const auto fetch =
      server.json("POST", "/api/keyword-metrics", R"({"keywords":["crm tools"],"fetch":true})");
  EXPECT_EQ(fetch.status, 422);
  EXPECT_EQ(fetch.body, testing::k_dfs_not_configured_body);
  for (const char* b :
       {R"({"keywords":["crm tools"]})", R"({"keywords":["crm tools"],"fetch":false})"}) {
    const auto r = server.json("POST", "/api/keyword-metrics", b);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
  }
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// With days=60 the four queries go out in one batch, highest impressions first: old crm 100, crm
// tools 40, crm pricing 9, then best crm 3, so this route applies no minimum of 5. The second call
// uses the 28-day default, whose three queries were just stored, so all three count as cached.
TEST_F(KeywordRoutesTest, SiteMetricsFetchTheSitesQueriesMostImpressionsFirst) {
  const auto r = server.request("POST", "/api/sites/example.com/keywords/metrics?days=60");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"fetched":4,"cached":0,"skipped":0})");
  EXPECT_EQ(
      fake.overview_batches(),
      (std::vector<std::vector<std::string>>{{"old crm", "crm tools", "crm pricing", "best crm"}}));
  const auto again = server.request("POST", "/api/sites/example.com/keywords/metrics");
  EXPECT_EQ(again.body, R"({"fetched":0,"cached":3,"skipped":0})");
}

// Only the first 100 keywords are read. The index-120 copy of seo tools is dropped, so without
// fetch the answer is the single cached row, matched from SEO Tools at index 3 through its
// normalised form.
TEST_F(KeywordRoutesTest, KeywordMetricsLooksUpTheFirstHundred) {
  cache("seo tools", 5);
  std::vector<std::string> keywords;
  for (int i = 0; i < 150; ++i) keywords.push_back("keyword " + std::to_string(i));
  keywords[3] = "SEO Tools";
  keywords[120] = "seo tools";
  const auto looked =
      server.json("POST", "/api/keyword-metrics", json({{"keywords", keywords}}).dump());
  EXPECT_EQ(looked.status, 200);
  EXPECT_EQ(
      looked.body,
      R"([{"keyword":"seo tools","volume":5,"difficulty":null,"cpc":0.5,"intent":"commercial"}])");
  EXPECT_EQ(fake.server.request_count(), 0u);  // fetch absent: nothing fetched

  // With fetch true the 99 uncached keywords of the first hundred go out in one batch. The answer
  // has one row per keyword in request order, and keyword 7, which the fake does not know, comes
  // back all null.
  fake.unknown = {"keyword 7"};
  const auto fetched = server.json("POST", "/api/keyword-metrics",
                                   json({{"keywords", keywords}, {"fetch", true}}).dump());
  EXPECT_EQ(fetched.status, 200);
  const auto batches = fake.overview_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 99u);  // the first 100 but the cached one
  EXPECT_EQ(batches[0].back(), "keyword 99");
  const auto rows = json::parse(fetched.body);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[3]["keyword"], "seo tools");
  EXPECT_EQ(rows[7], json::parse(R"({"keyword":"keyword 7","volume":null,"difficulty":null,)"
                                 R"("cpc":null,"intent":null})"));
  EXPECT_EQ(rows[0]["volume"], 90);

  // The positional form, an empty list, and the shapes the reader refuses.
  EXPECT_EQ(
      server.json("POST", "/api/keyword-metrics", R"([["SEO Tools","seo tools"]])").body,
      R"([{"keyword":"seo tools","volume":5,"difficulty":null,"cpc":0.5,"intent":"commercial"},)"
      R"({"keyword":"seo tools","volume":5,"difficulty":null,"cpc":0.5,"intent":"commercial"}])");
  EXPECT_EQ(server.json("POST", "/api/keyword-metrics", R"({"keywords":[]})").body, "[]");
  const struct {
    const char* body;
    int status;
    const char* text;
  } refused[] = {
      {R"({"keywords":["a"],"fetch":null})", 422, "invalid type: null, expected a boolean"},
      {R"({"fetch":true})", 422, "missing field `keywords`"},
      {R"({"keywords":[1]})", 422, "invalid type: integer `1`, expected a string"},
      {R"([])", 422, "struct MetricsBody with 2 elements"},
      {R"({"keywords":)", 400, ""},
  };
  // Each refused body must name the failing member in its message; a truncated document is a 400,
  // not a 422.
  for (const auto& c : refused) {
    const auto r = server.json("POST", "/api/keyword-metrics", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
  }
  // Sent through request instead of json, the same body is refused with 415.
  const auto plain = server.request("POST", "/api/keyword-metrics", R"({"keywords":[]})");
  EXPECT_EQ(plain.status, 415);
}

}  // namespace
}  // namespace kestrune::api
