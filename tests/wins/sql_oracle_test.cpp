// The reports read from the one-pass aggregation give what the plain SQL statements give. The
// statements below are the reports' definition, kept here as written; random databases with many
// ties, rows without impressions and a second site are compared for several windows, limits and
// minimum impressions. Entries whose sort keys tie may come in any order, and a cut through a tie
// may keep any of the tied entries: the comparison checks the sequence of sort keys, and that
// every listed entry is a true group with the statement's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/day.hpp"
#include "gsc/metrics.hpp"
#include "gsc/window.hpp"
#include "wins/gsc_fixture.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::wins {

using gsc::data_window;
using gsc::DataWindow;
using gsc::expected_ctr;
using gsc::round_to;
namespace {

using testing::GscDb;
using testing::GscRow;

// ---- The statements, as written ----

WinsTotals sql_totals(db::Pool& pool, std::int64_t site, const std::string& start,
                      const std::string& end) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COALESCE(SUM(clicks),0), COALESCE(SUM(impressions),0), COUNT(DISTINCT query), "
      "COUNT(DISTINCT page)\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ?");
  st.bind_all(site, start, end);
  WinsTotals t;
  // An aggregate without GROUP BY returns one row even for an empty range, where COALESCE turns
  // the NULL sums into 0; if step still yields nothing, t keeps its default values.
  if (st.step()) t = {st.get_int64(0), st.get_int64(1), st.get_int64(2), st.get_int64(3)};
  return t;
}

// Every striking group, sorted stably by rounded potential clicks (before the cut).
std::vector<StrikingQuery> sql_striking(db::Pool& pool, std::int64_t site, const DataWindow& w,
                                        std::int64_t min_impressions) {
  // The raw weighted position is tested in HAVING before any rounding, so a group at 7.49 stays
  // out even though it would round to 7.5. Zero-impression rows are dropped before summing, so
  // their clicks and impressions count nowhere in this list.
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query, page, SUM(clicks) c, SUM(impressions) i, "
      "SUM(position * impressions) / SUM(impressions) p\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY query, page HAVING i >= ? AND p >= 7.5 AND p <= 20.5");
  // Parameters bind in statement order: site, window start, window end, then the impression
  // minimum for HAVING.
  st.bind_all(site, w.start, w.end, min_impressions);
  std::vector<StrikingQuery> out;
  while (st.step()) {
    // The position is stored rounded to one decimal; potential clicks start at 0 and are filled in
    // from the summed clicks and impressions below.
    StrikingQuery q{st.get_text(0),
                    st.get_text(1),
                    st.get_int64(2),
                    st.get_int64(3),
                    round_to(st.get_double(4), 1),
                    0};
    // A 10% click rate over the summed impressions, less the clicks already had, floored at 0 and
    // rounded: 100 impressions and 3 clicks give 10 - 3 = 7.0, while 20 clicks give 0.0.
    q.potential_clicks = round_to(
        std::max(0.0, 0.1 * static_cast<double>(q.impressions) - static_cast<double>(q.clicks)), 1);
    out.push_back(std::move(q));
  }
  // The sort runs on the rounded value, and stable_sort keeps tied groups in the statement's row
  // order. The comparison later checks only this key sequence, because the reports may order or
  // cut ties differently.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.potential_clicks > b.potential_clicks;
  });
  return out;
}

// Groups by page alone, without zero-impression rows. HAVING keeps only the minimum and the upper
// position bound; the CTR condition needs expected_ctr, so it runs in C++ on each row.
std::vector<LowCtrPage> sql_low_ctr(db::Pool& pool, std::int64_t site, const DataWindow& w,
                                    std::int64_t min_impressions) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT page, SUM(clicks) c, SUM(impressions) i, "
      "SUM(position * impressions) / SUM(impressions) p\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY page HAVING i >= ? AND p <= 10.5");
  st.bind_all(site, w.start, w.end, min_impressions);
  std::vector<LowCtrPage> out;
  while (st.step()) {
    const auto c = st.get_int64(1);
    const auto i = st.get_int64(2);
    const double p = st.get_double(3);
    // expected_ctr gets the unrounded weighted position, and its result is stored unrounded as the
    // entry's expected rate.
    const double expected = expected_ctr(p);
    // Every group holds at least one row with impressions above 0, so i is at least 1 and this
    // division never divides by zero.
    const double ctr = static_cast<double>(c) / static_cast<double>(i);
    // Strictly below half: 50 clicks on 1000 impressions give 0.05 against half of 0.10 and are
    // dropped, while 49 clicks (0.049) stay.
    if (!(ctr < 0.5 * expected)) continue;
    // CTR is rounded to three decimals and position to one. Missed clicks are impressions times
    // the expected rate less clicks, rounded: 1000 * 0.1 - 49 = 51.0. Top queries stay empty
    // because expect_low_ctr checks them through sql_top_queries.
    out.push_back({st.get_text(0),
                   c,
                   i,
                   round_to(ctr, 3),
                   round_to(p, 1),
                   expected,
                   round_to(static_cast<double>(i) * expected - static_cast<double>(c), 1),
                   {}});
  }
  // Descending by rounded missed clicks. The stable sort keeps pages that tie on the rounded value
  // in the statement's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.missed_clicks > b.missed_clicks; });
  return out;
}

// No impressions filter here, so queries with only zero-impression rows can be listed with a sum
// of 0. Queries with equal sums may come in any order, which is why callers compare the sums, not
// the names.
std::vector<std::string> sql_top_queries(db::Pool& pool, std::int64_t site, const std::string& page,
                                         const DataWindow& w) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ?\n"
      "GROUP BY query ORDER BY SUM(impressions) DESC LIMIT 5");
  st.bind_all(site, page, w.start, w.end);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// When data_window finds no window, the report keeps only its page, with null dates and zero
// totals.
PageReport sql_page_report(db::Pool& pool, std::int64_t site, const std::string& page,
                           std::uint32_t days) {
  PageReport r;
  r.page = page;
  const auto w = data_window(pool, site, days);
  if (!w) return r;
  r.start_date = w->start;
  r.end_date = w->end;
  auto conn = pool.acquire();
  // Totals include zero-impression rows, so their clicks count. NULLIF makes the position NULL
  // when impressions sum to 0; a page with 3 clicks and no impressions then gets no position at
  // all.
  auto totals = [&](const std::string& start, const std::string& end) {
    auto st = conn->prepare(
        "SELECT COALESCE(SUM(clicks),0), COALESCE(SUM(impressions),0), "
        "SUM(position * impressions) / NULLIF(SUM(impressions),0)\n"
        "FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ?");
    st.bind_all(site, page, start, end);
    // One aggregate row is expected; the step result is not checked before the columns are read.
    st.step();
    return std::tuple(st.get_int64(0), st.get_int64(1), st.get_opt_double(2));
  };
  const auto [clicks, impressions, position] = totals(w->start, w->end);
  r.clicks = clicks;
  r.impressions = impressions;
  if (position) r.position = round_to(*position, 1);
  // Only clicks and impressions of the previous period are kept; its position is discarded through
  // std::ignore.
  std::tie(r.prev_clicks, r.prev_impressions, std::ignore) =
      totals(w->previous_start, w->previous_end);
  // Unlike the totals, the query list leaves out zero-impression rows. It is ordered by clicks and
  // then impressions, both descending, and cut at 50.
  auto st = conn->prepare(
      "SELECT query, SUM(clicks), SUM(impressions), SUM(position * impressions) / "
      "SUM(impressions)\n"
      "FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY query ORDER BY SUM(clicks) DESC, SUM(impressions) DESC LIMIT 50");
  st.bind_all(site, page, w->start, w->end);
  while (st.step())
    r.queries.push_back(
        {st.get_text(0), st.get_int64(1), st.get_int64(2), round_to(st.get_double(3), 1)});
  return r;
}

// ---- Helpers ----

// A query's impressions on a page in the window, rows without impressions included.
std::int64_t query_impressions(db::Pool& pool, std::int64_t site, const std::string& page,
                               const std::string& query, const DataWindow& w) {
  // Used to compare top-query lists by impression sum when tied queries may be named in either
  // order.
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COALESCE(SUM(impressions),0) FROM gsc_rows WHERE site_id = ? AND page = ? AND "
      "query = ? AND date BETWEEN ? AND ?");
  st.bind_all(site, page, query, w.start, w.end);
  st.step();
  return st.get_int64(0);
}

// Rows of one query on one page in the window, with impressions only; none when there is none.
std::optional<PageQueryRow> query_on_page(db::Pool& pool, std::int64_t site,
                                          const std::string& page, const std::string& query,
                                          const DataWindow& w) {
  // COUNT(*) tells an empty selection apart from a real group, since SUM over no rows gives NULL
  // rather than 0.
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COUNT(*), SUM(clicks), SUM(impressions), SUM(position * impressions) / "
      "SUM(impressions) FROM gsc_rows WHERE site_id = ? AND page = ? AND query = ? AND date "
      "BETWEEN ? AND ? AND impressions > 0");
  st.bind_all(site, page, query, w.start, w.end);
  st.step();
  // A reported query with no impression rows for this page fails the caller's ASSERT_TRUE on the
  // result.
  if (st.get_int64(0) == 0) return std::nullopt;
  return PageQueryRow{query, st.get_int64(1), st.get_int64(2), round_to(st.get_double(3), 1)};
}

bool same_totals(const WinsTotals& a, const WinsTotals& b) {
  return a.clicks == b.clicks && a.impressions == b.impressions && a.queries == b.queries &&
         a.pages == b.pages;
}

// Counting in day numbers lets the 45-day fixture run past the end of February without building
// each date string by hand.
std::string day_of(int day) {  // day 0 = 2024-02-01
  return core::format_day_number(*core::parse_day("2024-02-01") + day);
}

// A database of `days` days for site `site` (and noise on a second site), with few distinct
// values: groups tie on their sums, many rows have no impressions, many positions sit exactly on
// the lists' bounds.
void fill_random(GscDb& db, std::int64_t site, std::int64_t other_site, std::uint32_t seed,
                 int days, int queries, int pages) {
  // A fixed seed makes each random database the same on every run.
  std::mt19937 rng(seed);
  const double positions[] = {1.0,  1.5,  2.0,  3.4,  4.0,  7.5,  8.0,  9.5,   10.0,  10.5, 11.0,
                              12.0, 15.0, 20.0, 20.5, 21.0, 30.0, 7.49, 20.51, 12.34, 0.4};
  std::vector<GscRow> rows, noise;
  for (int d = 0; d < days; ++d) {
    for (int q = 0; q < queries; ++q) {
      for (int p = 0; p < pages; ++p) {
        // Only about one query/page/day combination in five gets a row.
        if (rng() % 5 != 0) continue;
        // A third of the rows get 0 impressions outright; the rest get 0 to 40 in steps of 10.
        const std::int64_t impressions =
            rng() % 3 == 0 ? 0 : static_cast<std::int64_t>(rng() % 5) * 10;
        // A quarter of the rows get 0 to 3 clicks, zero-impression rows included, which exercises
        // the rule that leaves such clicks out of the lists.
        const std::int64_t clicks = rng() % 4 == 0 ? static_cast<std::int64_t>(rng() % 4) : 0;
        // Each page leans to its own part of the ranking, so both lists fill.
        const double position =
            rng() % 3 == 0
                ? positions[rng() % std::size(positions)]
                : positions[(static_cast<std::size_t>(p) * 3 + rng() % 4) % std::size(positions)];
        // The leaning index wraps over the 21 positions: page 2 draws entries 6..9 (8.0, 9.5,
        // 10.0, 10.5). About one row in ten goes to the second site instead.
        GscRow row{day_of(d),
                   "query " + std::to_string(q),
                   "/page/" + std::to_string(p),
                   clicks,
                   impressions,
                   position};
        (rng() % 10 == 0 ? noise : rows).push_back(row);
      }
    }
  }
  // The noise rows share dates, queries and pages with this site, so a report that mixed in
  // another site's rows would differ from the statements.
  db.add_rows(site, rows);
  db.add_rows(other_site, noise);
}

// The new list against the statement's full sorted list: the same keys in the same order up to
// the cut, every entry a true group with the statement's values, no entry twice.
void expect_striking(const std::vector<StrikingQuery>& got, const std::vector<StrikingQuery>& all,
                     std::int64_t limit) {
  // The expected length is the limit, with non-positive limits meaning none, capped at the number
  // of groups the statement found.
  const auto n =
      std::min<std::size_t>(all.size(), limit <= 0 ? 0 : static_cast<std::size_t>(limit));
  ASSERT_EQ(got.size(), n);
  std::map<std::pair<std::string, std::string>, const StrikingQuery*> by_pair;
  for (const auto& q : all) by_pair[{q.query, q.page}] = &q;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(got[i].query + " on " + got[i].page);
    // Keys are compared position by position against the statement's sorted list, so the sequence
    // must match even where tied entries differ.
    EXPECT_EQ(got[i].potential_clicks, all[i].potential_clicks);
    const auto it = by_pair.find({got[i].query, got[i].page});
    ASSERT_NE(it, by_pair.end());
    // A pair listed twice fails here, since the set insert returns false the second time.
    EXPECT_TRUE(seen.insert(it->first).second);
    EXPECT_EQ(got[i].clicks, it->second->clicks);
    EXPECT_EQ(got[i].impressions, it->second->impressions);
    EXPECT_EQ(got[i].position, it->second->position);
    EXPECT_EQ(got[i].potential_clicks, it->second->potential_clicks);
  }
}

// Same scheme as expect_striking, keyed by page, plus a check of each page's top queries.
void expect_low_ctr(db::Pool& pool, std::int64_t site, const DataWindow& w,
                    const std::vector<LowCtrPage>& got, const std::vector<LowCtrPage>& all,
                    std::int64_t limit) {
  const auto n =
      std::min<std::size_t>(all.size(), limit <= 0 ? 0 : static_cast<std::size_t>(limit));
  ASSERT_EQ(got.size(), n);
  std::map<std::string, const LowCtrPage*> by_page;
  for (const auto& p : all) by_page[p.page] = &p;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(got[i].page);
    EXPECT_EQ(got[i].missed_clicks, all[i].missed_clicks);
    const auto it = by_page.find(got[i].page);
    ASSERT_NE(it, by_page.end());
    EXPECT_TRUE(seen.insert(it->first).second);
    const auto& want = *it->second;
    EXPECT_EQ(got[i].clicks, want.clicks);
    EXPECT_EQ(got[i].impressions, want.impressions);
    EXPECT_EQ(got[i].ctr, want.ctr);
    EXPECT_EQ(got[i].position, want.position);
    EXPECT_EQ(got[i].expected_ctr, want.expected_ctr);
    EXPECT_EQ(got[i].missed_clicks, want.missed_clicks);
    // Top queries: the statement's impression sums in the same order, distinct queries.
    const auto sql_top = sql_top_queries(pool, site, got[i].page, w);
    ASSERT_EQ(got[i].top_queries.size(), sql_top.size());
    std::set<std::string> distinct(got[i].top_queries.begin(), got[i].top_queries.end());
    EXPECT_EQ(distinct.size(), got[i].top_queries.size());
    // Position k must hold a query with the same impression sum as the statement's k-th, whichever
    // of several tied names it is.
    for (std::size_t k = 0; k < sql_top.size(); ++k)
      EXPECT_EQ(query_impressions(pool, site, got[i].page, got[i].top_queries[k], w),
                query_impressions(pool, site, got[i].page, sql_top[k], w))
          << k;
  }
}

// Totals must match exactly. Each listed query's clicks and impressions must match the statement's
// entry at the same index. Its position is checked against the query's own group, because names
// can differ where both sort keys tie.
void expect_page_report(db::Pool& pool, std::int64_t site, const PageReport& got,
                        const PageReport& want, std::uint32_t days) {
  SCOPED_TRACE(want.page);
  EXPECT_EQ(got.page, want.page);
  EXPECT_EQ(got.start_date, want.start_date);
  EXPECT_EQ(got.end_date, want.end_date);
  EXPECT_EQ(got.clicks, want.clicks);
  EXPECT_EQ(got.impressions, want.impressions);
  EXPECT_EQ(got.position, want.position);
  EXPECT_EQ(got.prev_clicks, want.prev_clicks);
  EXPECT_EQ(got.prev_impressions, want.prev_impressions);
  ASSERT_EQ(got.queries.size(), want.queries.size());
  // w is only dereferenced inside the loop, which runs only when the report has queries, and that
  // needs a window.
  const auto w = data_window(pool, site, days);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < got.queries.size(); ++i) {
    const auto& q = got.queries[i];
    EXPECT_EQ(q.clicks, want.queries[i].clicks) << i;
    EXPECT_EQ(q.impressions, want.queries[i].impressions) << i;
    EXPECT_TRUE(seen.insert(q.query).second) << q.query;
    const auto truth = query_on_page(pool, site, got.page, q.query, *w);
    ASSERT_TRUE(truth) << q.query;
    EXPECT_EQ(q.clicks, truth->clicks) << q.query;
    EXPECT_EQ(q.impressions, truth->impressions) << q.query;
    EXPECT_EQ(q.position, truth->position) << q.query;
  }
}

// ---- Tests ----

TEST(ReportsAgainstStatements, RandomDatabases) {
  // Three seeds over 45 days, 30 queries and 14 pages, with noise on a second site.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GscDb db;
    const auto site = db.add_site("a.test");
    const auto other = db.add_site("b.test");
    fill_random(db, site, other, seed, 45, 30, 14);
    bool striking_seen = false, low_ctr_seen = false, cut_seen = false;
    // 480 days reaches far beyond the 45 stored days, so the window covers every stored day.
    for (const std::uint32_t days : {1u, 7u, 28u, 480u}) {
      const auto w = data_window(db.pool(), site, days);
      ASSERT_TRUE(w);
      for (const std::int64_t min_impressions : {1, 20, 60}) {
        // The full statement lists are computed once per window and minimum and reused for every
        // limit, since the limit only cuts.
        const auto all_striking = sql_striking(db.pool(), site, *w, min_impressions);
        const auto all_low_ctr = sql_low_ctr(db.pool(), site, *w, min_impressions);
        // Limit 0 expects empty lists; limits 1 and 3 cut through groups of tied keys.
        for (const std::int64_t limit : {0, 1, 3, 50, 500}) {
          SCOPED_TRACE("days " + std::to_string(days) + " min " + std::to_string(min_impressions) +
                       " limit " + std::to_string(limit));
          const auto r = quick_wins(db.pool(), site, min_impressions, limit, days);
          EXPECT_EQ(r.start_date, w->start);
          EXPECT_EQ(r.end_date, w->end);
          EXPECT_TRUE(same_totals(r.totals, sql_totals(db.pool(), site, w->start, w->end)));
          EXPECT_TRUE(same_totals(r.previous,
                                  sql_totals(db.pool(), site, w->previous_start, w->previous_end)));
          expect_striking(r.striking_distance, all_striking, limit);
          expect_low_ctr(db.pool(), site, *w, r.low_ctr_pages, all_low_ctr, limit);
          striking_seen |= !r.striking_distance.empty();
          low_ctr_seen |= !r.low_ctr_pages.empty();
          // Records whether some limit cut the striking list, so that the check on cuts is known
          // to have run.
          cut_seen |= limit > 0 && all_striking.size() > static_cast<std::size_t>(limit);
        }
      }
      // The batch adds an absent page and a repeated one; it must return one report per requested
      // entry, in request order.
      std::vector<std::string> pages;
      for (int p = 0; p < 14; ++p) pages.push_back("/page/" + std::to_string(p));
      pages.push_back("/absent");
      pages.push_back("/page/3");  // twice
      // Many pages in one pass, and each page on its own through the page index.
      const auto batch = page_reports(db.pool(), site, pages, days);
      ASSERT_EQ(batch.size(), pages.size());
      for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto want = sql_page_report(db.pool(), site, pages[i], days);
        expect_page_report(db.pool(), site, batch[i], want, days);
        expect_page_report(db.pool(), site, page_report(db.pool(), site, pages[i], days), want,
                           days);
      }
    }
    // These checks guard the fixture: they fail if no seed ever filled a list or cut the striking
    // list.
    EXPECT_TRUE(striking_seen);
    EXPECT_TRUE(low_ctr_seen);
    EXPECT_TRUE(cut_seen);
  }
}

// More rows of one page than the aggregation keeps in memory: they pass through its temporary
// file and still add up to the statements' figures.
TEST(ReportsAgainstStatements, PageWithMoreRowsThanTheMemoryBudget) {
  GscDb db;
  const auto site = db.add_site("a.test");
  std::vector<GscRow> rows;
  // 30 days times 2500 queries gives 75,000 rows on one page. One query in seven has 0 impressions
  // every day, and positions alternate 9.0 and 3.0, feeding both the striking and the low-CTR
  // rules.
  for (int d = 0; d < 30; ++d)
    for (int q = 0; q < 2500; ++q)
      rows.push_back({day_of(d), "query " + std::to_string(q), "/home",
                      static_cast<std::int64_t>((q + d) % 3), static_cast<std::int64_t>(q % 7) * 10,
                      q % 2 == 0 ? 9.0 : 3.0});
  db.add_rows(site, rows);
  // A 28-day window over 30 stored days, so the two oldest days fall outside the compared figures.
  const auto w = data_window(db.pool(), site, 28);
  const auto r = quick_wins(db.pool(), site, 1, 500, 28);
  EXPECT_TRUE(same_totals(r.totals, sql_totals(db.pool(), site, w->start, w->end)));
  expect_striking(r.striking_distance, sql_striking(db.pool(), site, *w, 1), 500);
  expect_low_ctr(db.pool(), site, *w, r.low_ctr_pages, sql_low_ctr(db.pool(), site, *w, 1), 500);
  expect_page_report(db.pool(), site, page_report(db.pool(), site, "/home", 28),
                     sql_page_report(db.pool(), site, "/home", 28), 28);
}

}  // namespace
}  // namespace kestrune::wins
