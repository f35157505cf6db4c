// The rules that put a query/page pair in the striking-distance list and a page in the low-CTR
// list, each shown on the smallest set of rows that decides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "wins/gsc_fixture.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::wins {
namespace {

using testing::GscDb;
using testing::GscRow;

// Rows of one query on one page; the latest day is 2024-03-31 and the window 28 days.
struct DayRow {
  const char* date;
  std::int64_t clicks;
  std::int64_t impressions;
  double position;
};

WinsReport report_of(const std::vector<DayRow>& rows, std::int64_t min_impressions) {
  GscDb db;
  const auto site = db.add_site("a.test");
  std::vector<GscRow> gsc;
  for (const auto& r : rows)
    gsc.push_back({r.date, "q", "/p", r.clicks, r.impressions, r.position});
  // Pins the window's end, out of every group of "q" on "/p".
  gsc.push_back({"2024-03-31", "anchor", "/anchor", 0, 0, 1.0});
  db.add_rows(site, gsc);
  return quick_wins(db.pool(), site, min_impressions, 50, 28);
}

TEST(StrikingDistance, SelectionAndValues) {
  struct {
    const char* name;
    std::vector<DayRow> rows;
    std::int64_t min_impressions;
    bool listed;
    double position;
    double potential_clicks;
  } cases[] = {
      {"rounded position, 10% rate", {{"2024-03-30", 3, 100, 12.34}}, 20, true, 12.3, 7.0},
      {"more clicks than 10%", {{"2024-03-30", 20, 100, 12.34}}, 20, true, 12.3, 0.0},
      {"exactly 7.5", {{"2024-03-30", 0, 100, 7.5}}, 20, true, 7.5, 10.0},
      {"exactly 20.5", {{"2024-03-30", 0, 100, 20.5}}, 20, true, 20.5, 10.0},
      {"7.49", {{"2024-03-30", 0, 100, 7.49}}, 20, false, 0, 0},
      {"20.51", {{"2024-03-30", 0, 100, 20.51}}, 20, false, 0, 0},
      {"impression-weighted position",
       {{"2024-03-29", 0, 10, 5.0}, {"2024-03-30", 0, 90, 8.0}},
       20,
       true,
       7.7,
       10.0},
      {"minimum met by the window's sum",
       {{"2024-03-29", 0, 10, 9.0}, {"2024-03-30", 0, 10, 9.0}},
       20,
       true,
       9.0,
       2.0},
      {"below the minimum", {{"2024-03-30", 0, 19, 9.0}}, 20, false, 0, 0},
      {"zero-impression rows left out",
       {{"2024-03-29", 5, 0, 50.0}, {"2024-03-30", 3, 100, 10.0}},
       20,
       true,
       10.0,
       7.0},
      {"rows before the window left out",
       {{"2024-03-03", 0, 5000, 9.0}, {"2024-03-30", 0, 10, 9.0}},
       20,
       false,
       0,
       0},
      {"first day of the window counts",
       {{"2024-03-04", 0, 10, 9.0}, {"2024-03-30", 0, 10, 9.0}},
       20,
       true,
       9.0,
       2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = report_of(c.rows, c.min_impressions);
    ASSERT_EQ(r.striking_distance.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(r.striking_distance[0].position, c.position);
    EXPECT_EQ(r.striking_distance[0].potential_clicks, c.potential_clicks);
  }
}

TEST(LowCtrPages, SelectionAndValues) {
  struct {
    const char* name;
    std::vector<DayRow> rows;
    std::int64_t min_impressions;
    bool listed;
    double ctr;
    double expected_ctr;
    double missed_clicks;
  } cases[] = {
      {"just below half of 0.10", {{"2024-03-30", 49, 1000, 3.4}}, 20, true, 0.049, 0.1, 51.0},
      {"exactly half of 0.10", {{"2024-03-30", 50, 1000, 3.4}}, 20, false, 0, 0, 0},
      {"exactly 10.5 expects 0.01", {{"2024-03-30", 0, 100, 10.5}}, 20, true, 0.0, 0.01, 1.0},
      {"10.51 is too far down", {{"2024-03-30", 0, 100, 10.51}}, 20, false, 0, 0, 0},
      {"9.5 expects 0.018", {{"2024-03-30", 0, 1000, 9.5}}, 20, true, 0.0, 0.018, 18.0},
      {"0.4 clamps to 1", {{"2024-03-30", 10, 1000, 0.4}}, 20, true, 0.01, 0.28, 270.0},
      {"1.5 expects 0.15", {{"2024-03-30", 10, 1000, 1.5}}, 20, true, 0.01, 0.15, 140.0},
      {"below the minimum", {{"2024-03-30", 0, 19, 3.0}}, 20, false, 0, 0, 0},
      {"minimum of 1", {{"2024-03-30", 0, 1, 3.0}}, 1, true, 0.0, 0.1, 0.1},
      {"clicks of zero-impression rows left out",
       {{"2024-03-29", 30, 0, 3.0}, {"2024-03-30", 10, 1000, 3.0}},
       20,
       true,
       0.01,
       0.1,
       90.0},
      {"only zero-impression rows", {{"2024-03-30", 0, 0, 3.0}}, 1, false, 0, 0, 0},
      {"impression-weighted position",  // (10*4 + 30*8) / 40 = 7.0 expects 0.03
       {{"2024-03-29", 0, 10, 4.0}, {"2024-03-30", 0, 30, 8.0}},
       20,
       true,
       0.0,
       0.03,
       1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = report_of(c.rows, c.min_impressions);
    ASSERT_EQ(r.low_ctr_pages.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    const auto& p = r.low_ctr_pages[0];
    EXPECT_EQ(p.page, "/p");
    EXPECT_EQ(p.ctr, c.ctr);
    EXPECT_EQ(p.expected_ctr, c.expected_ctr);
    EXPECT_EQ(p.missed_clicks, c.missed_clicks);
  }
}

// Entries whose rounded sort values tie come in page order (the order of a statement grouping by
// page): missed clicks of 4.975 and 5.025 both round to 5.0, so raw values must not reorder them.
// Forty pages, so that an order left to chance would show.
TEST(LowCtrPages, TiesOnRoundedValuesInPageOrder) {
  GscDb db;
  const auto site = db.add_site("a.test");
  std::vector<GscRow> rows;
  for (int i = 0; i < 40; ++i) {
    const std::int64_t impressions = i % 3 == 0 ? 199 : 201;  // x 0.025 expected at position 8
    rows.push_back({"2024-03-31", "q", "/page-" + std::to_string(100 - i), 0, impressions, 8.0});
  }
  rows.push_back({"2024-03-31", "q", "/top", 0, 1000, 8.0});  // 25.0: first
  db.add_rows(site, rows);

  std::vector<std::string> statement_order;
  {
    auto conn = db.pool().acquire();
    auto st = conn->prepare(
        "SELECT page FROM gsc_rows WHERE site_id = ? AND page != '/top' GROUP BY page");
    st.bind_all(site);
    while (st.step()) statement_order.push_back(st.get_text(0));
  }
  const auto r = quick_wins(db.pool(), site, 1, 500, 28);
  ASSERT_EQ(r.low_ctr_pages.size(), 41u);
  EXPECT_EQ(r.low_ctr_pages[0].page, "/top");
  std::vector<std::string> got;
  for (std::size_t i = 1; i < r.low_ctr_pages.size(); ++i) {
    EXPECT_EQ(r.low_ctr_pages[i].missed_clicks, 5.0) << r.low_ctr_pages[i].page;
    got.push_back(r.low_ctr_pages[i].page);
  }
  EXPECT_EQ(got, statement_order);
}

// The (site_id, page, date) index only speeds up the per-page statements: on a random database
// with many ties, every report is the same with and without it.
TEST(ReportsIndex, ResultsIdenticalWithoutThePageIndex) {
  GscDb db;
  const auto site = db.add_site("a.test");
  std::mt19937 rng(7);
  std::vector<GscRow> rows;
  for (int day = 1; day <= 20; ++day) {
    const std::string date = "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    for (int q = 0; q < 40; ++q) {
      for (int p = 0; p < 12; ++p) {
        if (rng() % 4 != 0) continue;
        const std::int64_t impressions = rng() % 6 * 10;  // few distinct sums: many ties
        const std::int64_t clicks = rng() % 3;
        const double position = 1.0 + p + rng() % 30 / 10.0;  // pages 0..8 near the top
        rows.push_back({date, "query " + std::to_string(q), "/page/" + std::to_string(p), clicks,
                        impressions, position});
      }
    }
  }
  db.add_rows(site, rows);

  auto all_reports = [&] {
    std::string out;
    for (std::uint32_t days : {1u, 7u, 28u}) {
      out += wins_report_to_compact_json(quick_wins(db.pool(), site, 1, 500, days));
      for (int p = 0; p < 12; ++p)
        out += page_report_to_compact_json(
            page_report(db.pool(), site, "/page/" + std::to_string(p), days));
    }
    return out;
  };
  const auto with_index = all_reports();
  // The fixture reaches both lists.
  EXPECT_NE(with_index.find("\"top_queries\":[\"query"), std::string::npos);
  EXPECT_NE(with_index.find("\"potential_clicks\""), std::string::npos);
  {
    auto conn = db.pool().acquire();
    conn->exec("DROP INDEX gsc_rows_site_page_date");
  }
  EXPECT_EQ(all_reports(), with_index);
}

}  // namespace
}  // namespace kestrune::wins
