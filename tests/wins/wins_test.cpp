/*
 * Checks quick_wins against a fixture database holding hand-worked rows for one site and a single
 * later row for another site. Each fixture test calls it through report(), which fixes the third
 * argument at 20 and varies only the limit and the day count. The tests compare the report member
 * by member and as compact and pretty JSON text. They also check how the limit trims both ranked
 * lists, how out-of-range day counts are bounded, and that a site with no usable rows yields the
 * empty report.
 */
#include "wins/wins.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "wins/gsc_fixture.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::wins {
namespace {

using testing::GscDb;
using testing::GscRow;

// Latest stored day 2024-03-31; with 7 days the window is 2024-03-25..31 and the previous period
// 2024-03-18..24.
//
// Window, by hand:
//   totals: clicks 2+1+40+2+1+1+20+3 = 70; impressions 1410; 16 distinct queries; 7 pages.
//   striking (min 20 impressions, average position 7.5..20.5):
//     blue widgets  /widgets  c3  i100 p (12*60 + 9.5*40)/100 = 11.0  potential 10 - 3 = 7.0
//     old post      /blog/old c0  i50  p 10.5                         potential 5.0
//     widget shop   /widgets  c0  i30  p 18.0                         potential 3.0
//     widget repair /repair   c20 i100 p 15.0                         potential max(0, 10-20) = 0
//     (cheap widgets: 10 impressions and position 25; the other pairs sit above 7.5)
//   low CTR (pages at 10.5 or better, rate below half the expected one):
//     /guide     c2 i800 p3.4  expects 0.10: ctr 0.0025 -> 0.003, missed 80 - 2 = 78.0
//     /pricing   c1 i120 p6.0  expects 0.04: ctr 0.0083 -> 0.008, missed 4.8 - 1 = 3.8
//                (the click of its zero-impression row is left out)
//     /blog/old  c0 i50  p10.5 expects 0.01: ctr 0, missed 0.5
//     (/ has ctr 0.2 against 0.28 expected; /widgets sits at 13.5; /login has no impressions)
//   top queries by summed impressions: /guide's faq (30 + 30) before video (40), pdf (0) is
//   sixth; /pricing's zero-impression query is listed third.
// Previous period: clicks 5+30 = 35, impressions 220, 2 queries, 2 pages.
const std::vector<GscRow> k_rows = {
    {"2024-03-30", "blue widgets", "https://a.test/widgets", 2, 60, 12.0},
    {"2024-03-31", "blue widgets", "https://a.test/widgets", 1, 40, 9.5},
    {"2024-03-31", "widget shop", "https://a.test/widgets", 0, 30, 18.0},
    {"2024-03-25", "cheap widgets", "https://a.test/widgets", 0, 10, 25.0},
    {"2024-03-28", "acme", "https://a.test/", 40, 200, 1.2},
    {"2024-03-29", "acme login", "https://a.test/", 0, 0, 3.0},
    {"2024-03-27", "widget guide", "https://a.test/guide", 2, 400, 3.4},
    {"2024-03-28", "how widgets work", "https://a.test/guide", 0, 200, 3.4},
    {"2024-03-28", "widget manual", "https://a.test/guide", 0, 100, 3.4},
    {"2024-03-29", "widget faq", "https://a.test/guide", 0, 30, 3.4},
    {"2024-03-30", "widget faq", "https://a.test/guide", 0, 30, 3.4},
    {"2024-03-30", "widget video", "https://a.test/guide", 0, 40, 3.4},
    {"2024-03-26", "widget pdf", "https://a.test/guide", 0, 0, 3.0},
    {"2024-03-31", "widget price", "https://a.test/pricing", 1, 100, 6.0},
    {"2024-03-26", "widget cost", "https://a.test/pricing", 0, 20, 6.0},
    {"2024-03-27", "widget pricing pdf", "https://a.test/pricing", 1, 0, 5.0},
    {"2024-03-29", "old post", "https://a.test/blog/old", 0, 50, 10.5},
    {"2024-03-29", "widget repair", "https://a.test/repair", 20, 100, 15.0},
    {"2024-03-30", "acme login", "https://a.test/login", 3, 0, 2.0},
    // Previous period.
    {"2024-03-24", "blue widgets", "https://a.test/widgets", 5, 70, 8.0},
    {"2024-03-18", "acme", "https://a.test/", 30, 150, 1.1},
    // Before the previous period: counted nowhere.
    {"2024-03-17", "acme", "https://a.test/", 99, 999, 1.0},
};

// Key order follows the report's member order, and whole doubles print with a trailing .0 (11.0,
// 0.0), so the text match also pins down the number formatting.
const char* const k_expected_json =
    R"({"start_date":"2024-03-25","end_date":"2024-03-31",)"
    R"("totals":{"clicks":70,"impressions":1410,"queries":16,"pages":7},)"
    R"("previous":{"clicks":35,"impressions":220,"queries":2,"pages":2},)"
    R"("striking_distance":[)"
    R"({"query":"blue widgets","page":"https://a.test/widgets","clicks":3,"impressions":100,)"
    R"("position":11.0,"potential_clicks":7.0},)"
    R"({"query":"old post","page":"https://a.test/blog/old","clicks":0,"impressions":50,)"
    R"("position":10.5,"potential_clicks":5.0},)"
    R"({"query":"widget shop","page":"https://a.test/widgets","clicks":0,"impressions":30,)"
    R"("position":18.0,"potential_clicks":3.0},)"
    R"({"query":"widget repair","page":"https://a.test/repair","clicks":20,"impressions":100,)"
    R"("position":15.0,"potential_clicks":0.0}],)"
    R"("low_ctr_pages":[)"
    R"({"page":"https://a.test/guide","clicks":2,"impressions":800,"ctr":0.003,"position":3.4,)"
    R"("expected_ctr":0.1,"missed_clicks":78.0,"top_queries":["widget guide","how widgets work",)"
    R"("widget manual","widget faq","widget video"]},)"
    R"({"page":"https://a.test/pricing","clicks":1,"impressions":120,"ctr":0.008,"position":6.0,)"
    R"("expected_ctr":0.04,"missed_clicks":3.8,"top_queries":["widget price","widget cost",)"
    R"("widget pricing pdf"]},)"
    R"({"page":"https://a.test/blog/old","clicks":0,"impressions":50,"ctr":0.0,"position":10.5,)"
    R"("expected_ctr":0.01,"missed_clicks":0.5,"top_queries":["old post"]}]})";

// Seeds the shared rows once per test; every fixture test reads the same site through report().
class QuickWinsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned site id is what report() passes on, so the b.test rows must never leak into its
    // numbers.
    m_site = m_db.add_site("a.test");
    m_db.add_rows(m_site, k_rows);
    // Another site's later rows move neither the window nor the numbers.
    m_db.add_rows(m_db.add_site("b.test"),
                  {{"2024-04-30", "acme", "https://a.test/guide", 500, 900, 3.4}});
  }
  // The 20 is the threshold the hand-worked comment above assumes; the limit and day defaults (50,
  // 7) reproduce that worked example.
  WinsReport report(std::int64_t limit = 50, std::uint32_t days = 7) {
    return quick_wins(m_db.pool(), m_site, 20, limit, days);
  }
  // Owns the pool handed to quick_wins, so the database lives as long as the test.
  GscDb m_db;
  std::int64_t m_site = 0;
};

// EXPECT_EQ on doubles is exact, so positions, rates and click estimates must come out already
// rounded, not merely close.
TEST_F(QuickWinsFixture, ReportMemberByMember) {
  const auto r = report();
  EXPECT_EQ(r.start_date, "2024-03-25");
  EXPECT_EQ(r.end_date, "2024-03-31");
  EXPECT_EQ(r.totals.clicks, 70);
  EXPECT_EQ(r.totals.impressions, 1410);
  EXPECT_EQ(r.totals.queries, 16);
  EXPECT_EQ(r.totals.pages, 7);
  EXPECT_EQ(r.previous.clicks, 35);
  EXPECT_EQ(r.previous.impressions, 220);
  EXPECT_EQ(r.previous.queries, 2);
  EXPECT_EQ(r.previous.pages, 2);

  // Listed in the expected rank order, potential clicks descending: 7, 5, 3, 0.
  struct {
    const char* query;
    const char* page;
    std::int64_t clicks, impressions;
    double position, potential_clicks;
  } striking[] = {
      {"blue widgets", "https://a.test/widgets", 3, 100, 11.0, 7.0},
      {"old post", "https://a.test/blog/old", 0, 50, 10.5, 5.0},
      {"widget shop", "https://a.test/widgets", 0, 30, 18.0, 3.0},
      {"widget repair", "https://a.test/repair", 20, 100, 15.0, 0.0},
  };
  // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes past the
  // end.
  ASSERT_EQ(r.striking_distance.size(), std::size(striking));
  for (std::size_t i = 0; i < std::size(striking); ++i) {
    const auto& got = r.striking_distance[i];
    // Labels any failure inside this iteration with the query, since the rows are otherwise told
    // apart only by index.
    SCOPED_TRACE(striking[i].query);
    EXPECT_EQ(got.query, striking[i].query);
    EXPECT_EQ(got.page, striking[i].page);
    EXPECT_EQ(got.clicks, striking[i].clicks);
    EXPECT_EQ(got.impressions, striking[i].impressions);
    // 11.0 is the impression-weighted mean of the two blue widgets rows: (12*60 + 9.5*40)/100 =
    // 1100/100.
    EXPECT_EQ(got.position, striking[i].position);
    EXPECT_EQ(got.potential_clicks, striking[i].potential_clicks);
  }

  // Listed by missed clicks descending: 78.0, 3.8, 0.5.
  struct {
    const char* page;
    std::int64_t clicks, impressions;
    double ctr, position, expected_ctr, missed_clicks;
    std::vector<std::string> top_queries;
  } low[] = {
      {"https://a.test/guide",
       2,
       800,
       0.003,
       3.4,
       0.1,
       78.0,
       {"widget guide", "how widgets work", "widget manual", "widget faq", "widget video"}},
      {"https://a.test/pricing",
       1,
       120,
       0.008,
       6.0,
       0.04,
       3.8,
       {"widget price", "widget cost", "widget pricing pdf"}},
      {"https://a.test/blog/old", 0, 50, 0.0, 10.5, 0.01, 0.5, {"old post"}},
  };
  ASSERT_EQ(r.low_ctr_pages.size(), std::size(low));
  for (std::size_t i = 0; i < std::size(low); ++i) {
    const auto& got = r.low_ctr_pages[i];
    SCOPED_TRACE(low[i].page);
    EXPECT_EQ(got.page, low[i].page);
    EXPECT_EQ(got.clicks, low[i].clicks);
    EXPECT_EQ(got.impressions, low[i].impressions);
    // Exact match needs rounding to three places: /pricing has 1/120 = 0.00833, expected as 0.008.
    EXPECT_EQ(got.ctr, low[i].ctr);
    EXPECT_EQ(got.position, low[i].position);
    EXPECT_EQ(got.expected_ctr, low[i].expected_ctr);
    EXPECT_EQ(got.missed_clicks, low[i].missed_clicks);
    // The order is by summed impressions, and the list holds at most five entries. widget faq
    // (30+30=60) ranks ahead of widget video (40), and widget pdf, the sixth, is dropped. For
    // /pricing, the zero-impression query is still kept.
    EXPECT_EQ(got.top_queries, low[i].top_queries);
  }
}

// Both serialisations must describe the same report: the compact text exactly, the pretty text by
// layout and by round trip.
TEST_F(QuickWinsFixture, JsonTextCompactAndPretty) {
  const auto r = report();
  EXPECT_EQ(wins_report_to_compact_json(r), k_expected_json);
  const auto pretty = wins_report_to_json(r);
  // rfind with start position 0 is a prefix test: the text must open with the brace and two-space
  // indented top-level keys.
  EXPECT_EQ(pretty.rfind("{\n  \"start_date\": \"2024-03-25\",\n  \"end_date\"", 0), 0u) << pretty;
  // Nested totals members sit at four spaces, one indent level deeper.
  EXPECT_NE(pretty.find("\n    \"clicks\": 70,\n"), std::string::npos) << pretty;
  EXPECT_EQ(pretty.back(), '}');
  // Parsing with ordered_json keeps key order, so re-dumping the pretty text must reproduce the
  // compact string byte for byte.
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(), k_expected_json);
}

// Each case checks that the limit is applied after ranking, keeping the head of each list, and
// that negative or extreme values neither fail nor overflow.
TEST_F(QuickWinsFixture, LimitCutsBothListsAfterSorting) {
  struct {
    std::int64_t limit;
    std::vector<std::string> striking;  // queries
    std::vector<std::string> low_ctr;   // pages
  } cases[] = {
      {2, {"blue widgets", "old post"}, {"https://a.test/guide", "https://a.test/pricing"}},
      {1, {"blue widgets"}, {"https://a.test/guide"}},
      {0, {}, {}},
      {-5, {}, {}},
      {std::numeric_limits<std::int64_t>::min(), {}, {}},
      {std::numeric_limits<std::int64_t>::max(),
       {"blue widgets", "old post", "widget shop", "widget repair"},
       {"https://a.test/guide", "https://a.test/pricing", "https://a.test/blog/old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Only the limit varies; the day count stays at the default of 7.
    const auto r = report(c.limit);
    std::vector<std::string> striking, low_ctr;
    for (const auto& q : r.striking_distance) striking.push_back(q.query);
    for (const auto& p : r.low_ctr_pages) low_ctr.push_back(p.page);
    EXPECT_EQ(striking, c.striking);
    EXPECT_EQ(low_ctr, c.low_ctr);
    EXPECT_EQ(r.totals.clicks, 70);  // the totals never depend on the limit
  }
}

// Covers a zero day count and an oversized one against the same rows.
TEST_F(QuickWinsFixture, DaysAreBoundedLikeTheWindow) {
  // 0 reads as 1: only 2024-03-31 (blue widgets 1/40, widget shop 0/30, widget price 1/100).
  const auto one = report(50, 0);
  // With one day the window starts and ends on the latest stored day.
  EXPECT_EQ(one.start_date, "2024-03-31");
  EXPECT_EQ(one.totals.clicks, 2);
  // 40 + 30 + 100 = 170 impressions; clicks 1 + 0 + 1 = 2.
  EXPECT_EQ(one.totals.impressions, 170);
  // Previous period 2024-03-30: blue widgets 2/60, widget faq 0/30, widget video 0/40, /login 3/0.
  EXPECT_EQ(one.previous.clicks, 5);
  // 60 + 30 + 40 + 0 = 130 impressions; clicks 2 + 0 + 0 + 3 = 5, the /login row adding clicks
  // without impressions.
  EXPECT_EQ(one.previous.impressions, 130);
  // 1000 days must serialise identically to 480, start_date included, so large day counts are
  // bounded rather than used as given.
  EXPECT_EQ(wins_report_to_compact_json(report(50, 1000)),
            wins_report_to_compact_json(report(50, 480)));
}

// A site with no rows and a site whose only row has a date in another format must both give nulls,
// zero totals and empty lists.
TEST(QuickWins, SiteWithoutUsableRowsGivesTheEmptyReport) {
  GscDb db;
  const auto empty = db.add_site("empty.test");
  const auto bad = db.add_site("bad.test");
  // The day-first date is the only difference from a usable row, so that row must be ignored
  // entirely rather than counted.
  db.add_rows(bad, {{"31/03/2024", "q", "/p", 5, 100, 12.0}});
  const char* const expected =
      "{\n"
      "  \"start_date\": null,\n"
      "  \"end_date\": null,\n"
      "  \"totals\": {\n"
      "    \"clicks\": 0,\n"
      "    \"impressions\": 0,\n"
      "    \"queries\": 0,\n"
      "    \"pages\": 0\n"
      "  },\n"
      "  \"previous\": {\n"
      "    \"clicks\": 0,\n"
      "    \"impressions\": 0,\n"
      "    \"queries\": 0,\n"
      "    \"pages\": 0\n"
      "  },\n"
      "  \"striking_distance\": [],\n"
      "  \"low_ctr_pages\": []\n"
      "}";
  // Streaming the site id labels which of the two sites failed.
  for (auto site : {empty, bad})
    EXPECT_EQ(wins_report_to_json(quick_wins(db.pool(), site, 20, 50, 28)), expected) << site;
}

}  // namespace
}  // namespace kestrune::wins
