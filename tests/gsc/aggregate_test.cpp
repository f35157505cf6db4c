// The page groups of one pass against the grouping statements they replace: per (query, page)
// with a minimum of impressions, and per page over a range open at its end, on a random database
// with rows without impressions and rows of another site.
#include "gsc/aggregate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "gsc/metrics.hpp"
#include "wins/gsc_fixture.hpp"

namespace kestrune::gsc {
namespace {

using wins::testing::GscDb;
using TestRow = wins::testing::GscRow;

// Expected figures of one (query, page) group; the defaulted == lets the two maps be compared
// whole with EXPECT_EQ, and rounding the position to one decimal hides float differences between
// SQL and the aggregation.
struct PairFigures {
  std::int64_t clicks;
  std::int64_t impressions;
  double position;  // rounded to 1 decimal
  bool operator==(const PairFigures&) const = default;
};

// Per-page sums; weighted_position is the undivided sum of position times impressions, so it is
// compared with a relative tolerance rather than exactly.
struct PageFigures {
  std::int64_t clicks;
  std::int64_t impressions;
  double weighted_position;
};

// Gives every test one site with random rows and a second site holding part of them, so results
// that ignore the site filter pick up extra rows.
class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site = db.add_site("a.test");
    const auto other = db.add_site("b.test");
    // A fixed seed makes the random database the same on every run.
    std::mt19937 rng(11);
    std::vector<TestRow> rows, noise;
    for (int d = 1; d <= 28; ++d) {
      const std::string date = "2024-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      for (int q = 0; q < 25; ++q)
        for (int p = 0; p < 9; ++p) {
          // Skips three in four (day, query, page) combinations, so groups have uneven numbers of
          // rows.
          if (rng() % 4 != 0) continue;
          // Clicks run 0 to 2; impressions are 0 in about a quarter of rows and otherwise a
          // multiple of 5 from 0 to 25; position runs from 1.0 to 20.75 in steps of 0.25. One row
          // in eight goes to the other site instead.
          TestRow row{date,
                      "q" + std::to_string(q),
                      "/p" + std::to_string(p),
                      static_cast<std::int64_t>(rng() % 3),
                      rng() % 4 == 0 ? 0 : static_cast<std::int64_t>(rng() % 6) * 5,
                      1.0 + static_cast<double>(rng() % 80) / 4.0};
          (rng() % 8 == 0 ? noise : rows).push_back(row);
        }
    }
    db.add_rows(site, rows);
    db.add_rows(other, noise);
  }

  GscDb db;
  std::int64_t site = 0;
};

// The grouping of the keyword radar: every (query, page) with impressions, whose sum reaches the
// minimum.
TEST_F(AggregateTest, QueryPageGroupsMatchTheGroupingStatement) {
  // A minimum of 1 keeps every group with impressions; the larger ones make the HAVING clause drop
  // groups.
  for (const std::int64_t min_impressions : {1, 30, 90}) {
    SCOPED_TRACE(min_impressions);
    std::map<std::pair<std::string, std::string>, PairFigures> want;
    {
      auto conn = db.pool().acquire();
      // The statement drops zero-impression rows before grouping and averages position weighted by
      // impressions; HAVING refers to the summed alias i.
      auto st = conn->prepare(
          "SELECT query, page, SUM(clicks) c, SUM(impressions) i, "
          "SUM(position * impressions) / SUM(impressions) p\n"
          "         FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
          "         GROUP BY query, page HAVING i >= ?");
      // BETWEEN includes both ends, so the closed range passed to aggregate_pages below must
      // include them too.
      st.bind_all(site, "2024-03-05", "2024-03-26", min_impressions);
      while (st.step())
        want[{st.get_text(0), st.get_text(1)}] = {st.get_int64(2), st.get_int64(3),
                                                  gsc::round_to(st.get_double(4), 1)};
    }
    // Without this, an empty statement result and an empty aggregation would pass as equal.
    ASSERT_FALSE(want.empty());
    std::map<std::pair<std::string, std::string>, PairFigures> got;
    aggregate_pages(db.pool(), site, {"2024-03-05", "2024-03-26"}, [&](const PageGroups& page) {
      for (const auto& g : page.queries) {
        // Applies the statement's WHERE impressions > 0 and HAVING in the test itself: groups
        // without shown rows or under the minimum are left out.
        if (g.shown.rows == 0 || g.shown.impressions < min_impressions) continue;
        // emplace reports false for a key already present, so a (query, page) delivered twice, in
        // one page or across calls, fails the test.
        const bool fresh = got.emplace(std::pair(std::string(g.query), std::string(page.page)),
                                       PairFigures{g.shown.clicks, g.shown.impressions,
                                                   gsc::round_to(g.shown.position(), 1)})
                               .second;
        EXPECT_TRUE(fresh) << g.query << " on " << page.page;
      }
    });
    EXPECT_EQ(got, want);
  }
}

// The grouping of the backlink pages: per page over every row from a first day on.
TEST_F(AggregateTest, PageSumsOverAnOpenRangeMatchTheGroupingStatement) {
  std::map<std::string, PageFigures> want;
  {
    auto conn = db.pool().acquire();
    // No impressions filter and no upper bound: every row of the site from the first day on
    // counts, zero-impression rows included.
    auto st = conn->prepare(
        "SELECT page, SUM(clicks), SUM(impressions), SUM(position * impressions) FROM gsc_rows "
        "WHERE site_id = ? AND date >= ? GROUP BY page");
    st.bind_all(site, "2024-03-20");
    while (st.step()) want[st.get_text(0)] = {st.get_int64(1), st.get_int64(2), st.get_double(3)};
  }
  std::map<std::string, PageFigures> got;
  const auto totals =
      aggregate_pages(db.pool(), site, {"2024-03-20", std::nullopt}, [&](const PageGroups& page) {
        got[std::string(page.page)] = {page.all.clicks, page.all.impressions,
                                       page.all.weighted_position};
      });
  // Sizes are checked first because got[page] below would insert an empty entry for a missing
  // page.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [page, w] : want) {
    SCOPED_TRACE(page);
    EXPECT_EQ(got[page].clicks, w.clicks);
    EXPECT_EQ(got[page].impressions, w.impressions);
    // A relative tolerance allows for doubles summed in a different order.
    EXPECT_NEAR(got[page].weighted_position, w.weighted_position,
                1e-9 * std::abs(w.weighted_position));
  }
  EXPECT_EQ(totals.pages, static_cast<std::int64_t>(want.size()));
  // range_totals over the same open range must agree with the totals returned by aggregate_pages.
  EXPECT_EQ(range_totals(db.pool(), site, {"2024-03-20", std::nullopt}).clicks, totals.clicks);
}

// A sum that leaves 64 bits fails like SQL's SUM, instead of wrapping round.
TEST(Aggregate, OverflowingSumIsAnError) {
  GscDb db;
  const auto site = db.add_site("a.test");
  // Both rows are in one group, and adding 10 to max minus 5 leaves the 64-bit range.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 5;
  db.add_rows(site,
              {{"2024-03-30", "q", "/p", big, 1, 1.0}, {"2024-03-31", "q", "/p", 10, 1, 1.0}});
  // The callback does nothing, so the throw can only come from the summing.
  EXPECT_THROW(aggregate_pages(db.pool(), site, {"2024-03-01", "2024-03-31"}, [](const auto&) {}),
               db::DbError);
  EXPECT_THROW(range_totals(db.pool(), site, {"2024-03-01", "2024-03-31"}), db::DbError);
}

}  // namespace
}  // namespace kestrune::gsc
