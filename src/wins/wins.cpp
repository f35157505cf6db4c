#include "wins/wins.hpp"

#include <algorithm>

#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::wins {

namespace {

WinsTotals read_totals(db::Pool& pool, std::int64_t site_id, const std::string& start,
                       const std::string& end) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COALESCE(SUM(clicks),0), COALESCE(SUM(impressions),0), COUNT(DISTINCT query), "
      "COUNT(DISTINCT page)\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ?");
  st.bind_all(site_id, start, end);
  WinsTotals t;
  if (st.step()) {
    t.clicks = st.get_int64(0);
    t.impressions = st.get_int64(1);
    t.queries = st.get_int64(2);
    t.pages = st.get_int64(3);
  }
  return t;
}

std::vector<StrikingQuery> read_striking(db::Pool& pool, std::int64_t site_id,
                                         const gsc::DataWindow& w, std::int64_t min_impressions) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query, page, SUM(clicks) c, SUM(impressions) i, "
      "SUM(position * impressions) / SUM(impressions) p\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY query, page HAVING i >= ? AND p >= 7.5 AND p <= 20.5");
  st.bind_all(site_id, w.start, w.end, min_impressions);
  std::vector<StrikingQuery> out;
  while (st.step()) {
    StrikingQuery q;
    q.query = st.get_text(0);
    q.page = st.get_text(1);
    q.clicks = st.get_int64(2);
    q.impressions = st.get_int64(3);
    q.position = gsc::round_to(st.get_double(4), 1);
    const double gain = 0.1 * static_cast<double>(q.impressions) - static_cast<double>(q.clicks);
    q.potential_clicks = gsc::round_to(std::max(0.0, gain), 1);
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<LowCtrPage> read_low_ctr(db::Pool& pool, std::int64_t site_id, const gsc::DataWindow& w,
                                     std::int64_t min_impressions) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT page, SUM(clicks) c, SUM(impressions) i, "
      "SUM(position * impressions) / SUM(impressions) p\n"
      "FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY page HAVING i >= ? AND p <= 10.5");
  st.bind_all(site_id, w.start, w.end, min_impressions);
  std::vector<LowCtrPage> out;
  while (st.step()) {
    const auto clicks = st.get_int64(1);
    const auto impressions = st.get_int64(2);
    const double position = st.get_double(3);
    const double expected = gsc::expected_ctr(position);
    const double ctr = static_cast<double>(clicks) / static_cast<double>(impressions);
    if (!(ctr < 0.5 * expected)) continue;
    LowCtrPage p;
    p.page = st.get_text(0);
    p.clicks = clicks;
    p.impressions = impressions;
    p.ctr = gsc::round_to(ctr, 3);
    p.position = gsc::round_to(position, 1);
    p.expected_ctr = expected;
    p.missed_clicks =
        gsc::round_to(static_cast<double>(impressions) * expected - static_cast<double>(clicks), 1);
    out.push_back(std::move(p));
  }
  return out;
}

// The page's five queries with the most impressions in the window. Served by the
// (site_id, page, date) index, so each call reads only that page's rows.
std::vector<std::string> read_top_queries(db::Pool& pool, std::int64_t site_id,
                                          const std::string& page, const gsc::DataWindow& w) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ?\n"
      "GROUP BY query ORDER BY SUM(impressions) DESC LIMIT 5");
  st.bind_all(site_id, page, w.start, w.end);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Keeps the first max(limit, 0) entries.
template <class T>
void cut(std::vector<T>& list, std::int64_t limit) {
  const auto keep = limit <= 0 ? 0u : static_cast<std::uint64_t>(limit);
  if (list.size() > keep) list.resize(static_cast<std::size_t>(keep));
}

}  // namespace

WinsReport quick_wins(db::Pool& pool, std::int64_t site_id, std::int64_t min_impressions,
                      std::int64_t limit, std::uint32_t days) {
  WinsReport report;
  const auto window = gsc::data_window(pool, site_id, days);
  if (!window) return report;

  report.totals = read_totals(pool, site_id, window->start, window->end);
  report.previous = read_totals(pool, site_id, window->previous_start, window->previous_end);

  // Ties keep the statement's order: sorting is stable and on the rounded values.
  auto striking = read_striking(pool, site_id, *window, min_impressions);
  std::stable_sort(striking.begin(), striking.end(), [](const auto& a, const auto& b) {
    return a.potential_clicks > b.potential_clicks;
  });
  cut(striking, limit);

  auto low_ctr = read_low_ctr(pool, site_id, *window, min_impressions);
  std::stable_sort(low_ctr.begin(), low_ctr.end(),
                   [](const auto& a, const auto& b) { return a.missed_clicks > b.missed_clicks; });
  cut(low_ctr, limit);
  // Only the pages that survived the cut pay for their top queries.
  for (auto& page : low_ctr) page.top_queries = read_top_queries(pool, site_id, page.page, *window);

  report.start_date = window->start;
  report.end_date = window->end;
  report.striking_distance = std::move(striking);
  report.low_ctr_pages = std::move(low_ctr);
  return report;
}

}  // namespace kestrune::wins
