/*
 * Runs the read-only queries on gsc_rows that other modules need, each on a connection taken from
 * the pool for that call. They cover a site's newest stored day, whether the site has any row,
 * per-page sums from a given day on, and the pages ranked by impressions within a range.
 */
#include "gsc/stored_rows.hpp"

namespace kestrune::gsc {

std::optional<std::string> latest_gsc_day(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT MAX(date) FROM gsc_rows WHERE site_id = ?");
  st.bind_all(site_id);
  // An aggregate without GROUP BY yields one row even when nothing matches, and MAX is then NULL,
  // which get_opt_text gives back as none.
  if (!st.step()) return std::nullopt;
  return st.get_opt_text(0);
}

bool has_gsc_rows(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT EXISTS (SELECT 1 FROM gsc_rows WHERE site_id = ?)");
  st.bind_all(site_id);
  return st.step() && st.get_int64(0) != 0;
}

std::vector<PageTotals> page_totals_since(db::Pool& pool, std::int64_t site_id,
                                          const std::string& first) {
  auto conn = pool.acquire();
  // Each group holds at least one row, so every page returned has at least one stored row from
  // `first` on.
  auto st = conn->prepare(
      "SELECT page, SUM(clicks), SUM(impressions) FROM gsc_rows WHERE site_id = ? AND date >= ? "
      "GROUP BY page");
  st.bind_all(site_id, first);
  std::vector<PageTotals> rows;
  while (st.step()) rows.push_back({st.get_text(0), st.get_int64(1), st.get_int64(2)});
  return rows;
}

std::vector<std::string> pages_by_impressions(db::Pool& pool, std::int64_t site_id,
                                              const std::string& first, const std::string& last,
                                              std::int64_t limit) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT page FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? GROUP BY page ORDER BY "
      "SUM(impressions) DESC LIMIT ?");
  st.bind_all(site_id, first, last, limit);
  std::vector<std::string> pages;
  while (st.step()) pages.push_back(st.get_text(0));
  return pages;
}

}  // namespace kestrune::gsc
