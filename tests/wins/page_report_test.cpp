#include "wins/page_report.hpp"

#include <gtest/gtest.h>

#include "wins/gsc_fixture.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::wins {
namespace {

using testing::GscDb;
using testing::GscRow;

// Latest stored day 2024-03-31; with 7 days the window is 2024-03-25..31 and the previous period
// 2024-03-18..24.
//
// /guide, by hand: clicks 2+1+0+0+0+0+4 = 7 (the 4 of the zero-impression row included),
// impressions 100+100+60+10+30+50 = 350, position
// (3*100 + 5*100 + 2*60 + 4*10 + 8*30 + 6*50) / 350 = 1500 / 350 = 4.29 -> 4.3; previous period
// 5 clicks and 80 impressions (20 + 60). Queries, most clicks and then most impressions first,
// without the zero-impression row (the three without clicks are neither in name order nor in
// reverse name order):
//   widget guide      c2 i100 p3.0
//   how widgets work  c1 i100 p5.0
//   widget faq        c0 i60  p2.0
//   another widget    c0 i50  p6.0
//   video widget      c0 i40  p (4*10 + 8*30) / 40 = 7.0
const std::vector<GscRow> k_page_rows = {
    {"2024-03-31", "widget guide", "https://a.test/guide", 2, 100, 3.0},
    {"2024-03-30", "how widgets work", "https://a.test/guide", 1, 100, 5.0},
    {"2024-03-29", "widget faq", "https://a.test/guide", 0, 60, 2.0},
    {"2024-03-29", "video widget", "https://a.test/guide", 0, 10, 4.0},
    {"2024-03-28", "video widget", "https://a.test/guide", 0, 30, 8.0},
    {"2024-03-26", "another widget", "https://a.test/guide", 0, 50, 6.0},
    {"2024-03-25", "widget login", "https://a.test/guide", 4, 0, 1.0},
    {"2024-03-24", "widget guide", "https://a.test/guide", 3, 20, 2.0},
    {"2024-03-18", "widget faq", "https://a.test/guide", 2, 60, 2.0},
    {"2024-03-17", "widget faq", "https://a.test/guide", 50, 500, 2.0},  // before both periods
    {"2024-03-30", "acme login", "https://a.test/login", 3, 0, 2.0},
    {"2024-03-30", "widget guide", "https://a.test/guide/", 9, 90, 1.0},
    {"2024-03-30", "widget guide", "https://a.test/Guide", 9, 90, 1.0},
};

class PageReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_site = m_db.add_site("a.test");
    m_db.add_rows(m_site, k_page_rows);
  }
  GscDb m_db;
  std::int64_t m_site = 0;
};

TEST_F(PageReportFixture, ReportMemberByMemberAndAsJson) {
  const auto r = page_report(m_db.pool(), m_site, "https://a.test/guide", 7);
  EXPECT_EQ(r.page, "https://a.test/guide");
  EXPECT_EQ(r.start_date, "2024-03-25");
  EXPECT_EQ(r.end_date, "2024-03-31");
  EXPECT_EQ(r.clicks, 7);
  EXPECT_EQ(r.impressions, 350);
  EXPECT_EQ(r.position, 4.3);
  EXPECT_EQ(r.prev_clicks, 5);
  EXPECT_EQ(r.prev_impressions, 80);
  struct {
    const char* query;
    std::int64_t clicks, impressions;
    double position;
  } queries[] = {
      {"widget guide", 2, 100, 3.0},  {"how widgets work", 1, 100, 5.0}, {"widget faq", 0, 60, 2.0},
      {"another widget", 0, 50, 6.0}, {"video widget", 0, 40, 7.0},
  };
  ASSERT_EQ(r.queries.size(), std::size(queries));
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i].query);
    EXPECT_EQ(r.queries[i].query, queries[i].query);
    EXPECT_EQ(r.queries[i].clicks, queries[i].clicks);
    EXPECT_EQ(r.queries[i].impressions, queries[i].impressions);
    EXPECT_EQ(r.queries[i].position, queries[i].position);
  }
  EXPECT_EQ(page_report_to_compact_json(r),
            R"({"page":"https://a.test/guide","start_date":"2024-03-25","end_date":"2024-03-31",)"
            R"("clicks":7,"impressions":350,"position":4.3,"prev_clicks":5,"prev_impressions":80,)"
            R"("queries":[{"query":"widget guide","clicks":2,"impressions":100,"position":3.0},)"
            R"({"query":"how widgets work","clicks":1,"impressions":100,"position":5.0},)"
            R"({"query":"widget faq","clicks":0,"impressions":60,"position":2.0},)"
            R"({"query":"another widget","clicks":0,"impressions":50,"position":6.0},)"
            R"({"query":"video widget","clicks":0,"impressions":40,"position":7.0}]})");
}

TEST_F(PageReportFixture, PagesWithoutImpressionsOrRows) {
  struct {
    const char* page;
    std::int64_t clicks;
    const char* json;
  } cases[] = {
      // Only zero-impression rows: their clicks count, no position, no queries.
      {"https://a.test/login", 3,
       R"({"page":"https://a.test/login","start_date":"2024-03-25","end_date":"2024-03-31",)"
       R"("clicks":3,"impressions":0,"position":null,"prev_clicks":0,"prev_impressions":0,)"
       R"("queries":[]})"},
      // Matched exactly: no trimming, case and trailing slash matter.
      {"https://a.test/guide ", 0, nullptr},
      {"https://a.test/GUIDE", 0, nullptr},
      {"https://b.test/guide", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto r = page_report(m_db.pool(), m_site, c.page, 7);
    EXPECT_EQ(r.page, c.page);
    EXPECT_EQ(r.clicks, c.clicks);
    EXPECT_EQ(r.impressions, 0);
    EXPECT_FALSE(r.position.has_value());
    EXPECT_TRUE(r.queries.empty());
    if (c.json) {
      EXPECT_EQ(page_report_to_compact_json(r), c.json);
    }
  }
  // The stored variants are pages of their own.
  EXPECT_EQ(page_report(m_db.pool(), m_site, "https://a.test/guide/", 7).clicks, 9);
  EXPECT_EQ(page_report(m_db.pool(), m_site, "https://a.test/Guide", 7).clicks, 9);
}

TEST_F(PageReportFixture, DaysAreBoundedLikeTheWindow) {
  struct {
    std::uint32_t days;
    const char* start;
    std::int64_t clicks;
    std::int64_t prev_clicks;
  } cases[] = {
      {0, "2024-03-31", 2, 1},  // as 1: previous period is 2024-03-30
      {1, "2024-03-31", 2, 1},
      {8, "2024-03-24", 10, 52},  // previous 2024-03-16..23 holds the 2 and the 50
      {1000, "2022-12-08", 62, 0},
      {480, "2022-12-08", 62, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const auto r = page_report(m_db.pool(), m_site, "https://a.test/guide", c.days);
    EXPECT_EQ(r.start_date, c.start);
    EXPECT_EQ(r.clicks, c.clicks);
    EXPECT_EQ(r.prev_clicks, c.prev_clicks);
  }
}

TEST(PageReport, AtMostFiftyQueriesMostClicksFirst) {
  GscDb db;
  const auto site = db.add_site("a.test");
  std::vector<GscRow> rows;
  for (int i = 0; i < 60; ++i)  // query k has k clicks; names sort the other way round
    rows.push_back({"2024-03-31", "q" + std::to_string(1000 - i), "/p", i, 100, 5.0});
  db.add_rows(site, rows);
  const auto r = page_report(db.pool(), site, "/p", 28);
  ASSERT_EQ(r.queries.size(), 50u);
  EXPECT_EQ(r.queries.front().query, "q941");  // 59 clicks
  EXPECT_EQ(r.queries.front().clicks, 59);
  EXPECT_EQ(r.queries.back().query, "q990");  // 10 clicks; 0..9 are cut
  EXPECT_EQ(r.clicks, 59 * 60 / 2);
}

TEST(PageReport, SiteWithoutUsableRows) {
  GscDb db;
  const auto empty = db.add_site("empty.test");
  const auto bad = db.add_site("bad.test");
  db.add_rows(bad, {{"yesterday", "q", "/p", 5, 100, 12.0}});
  for (auto site : {empty, bad}) {
    EXPECT_EQ(page_report_to_compact_json(page_report(db.pool(), site, "/p", 28)),
              R"({"page":"/p","start_date":null,"end_date":null,"clicks":0,"impressions":0,)"
              R"("position":null,"prev_clicks":0,"prev_impressions":0,"queries":[]})")
        << site;
  }
}

}  // namespace
}  // namespace kestrune::wins
