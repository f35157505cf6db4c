#include "wins/page_report.hpp"

#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::wins {

namespace {

struct PageTotals {
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  std::optional<double> position;
};

PageTotals read_page_totals(db::Pool& pool, std::int64_t site_id, std::string_view page,
                            const std::string& start, const std::string& end) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COALESCE(SUM(clicks),0), COALESCE(SUM(impressions),0), "
      "SUM(position * impressions) / NULLIF(SUM(impressions),0)\n"
      "FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ?");
  st.bind_all(site_id, page, start, end);
  PageTotals t;
  if (st.step()) {
    t.clicks = st.get_int64(0);
    t.impressions = st.get_int64(1);
    t.position = st.get_opt_double(2);
  }
  return t;
}

std::vector<PageQueryRow> read_page_queries(db::Pool& pool, std::int64_t site_id,
                                            std::string_view page, const gsc::DataWindow& w) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query, SUM(clicks), SUM(impressions), SUM(position * impressions) / "
      "SUM(impressions)\n"
      "FROM gsc_rows WHERE site_id = ? AND page = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "GROUP BY query ORDER BY SUM(clicks) DESC, SUM(impressions) DESC LIMIT 50");
  st.bind_all(site_id, page, w.start, w.end);
  std::vector<PageQueryRow> out;
  while (st.step()) {
    PageQueryRow row;
    row.query = st.get_text(0);
    row.clicks = st.get_int64(1);
    row.impressions = st.get_int64(2);
    row.position = gsc::round_to(st.get_double(3), 1);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

PageReport page_report(db::Pool& pool, std::int64_t site_id, std::string_view page,
                       std::uint32_t days) {
  PageReport report;
  report.page = std::string(page);
  const auto window = gsc::data_window(pool, site_id, days);
  if (!window) return report;

  const auto current = read_page_totals(pool, site_id, page, window->start, window->end);
  const auto previous =
      read_page_totals(pool, site_id, page, window->previous_start, window->previous_end);

  report.start_date = window->start;
  report.end_date = window->end;
  report.clicks = current.clicks;
  report.impressions = current.impressions;
  if (current.position) report.position = gsc::round_to(*current.position, 1);
  report.prev_clicks = previous.clicks;
  report.prev_impressions = previous.impressions;
  report.queries = read_page_queries(pool, site_id, page, *window);
  return report;
}

}  // namespace kestrune::wins
