#include "wins/top_pages.hpp"

#include "gsc/window.hpp"

namespace kestrune::wins {

std::vector<std::string> top_pages(db::Pool& pool, std::int64_t site_id, std::int64_t limit,
                                   std::uint32_t days) {
  std::vector<std::string> pages;
  auto window = gsc::data_window(pool, site_id, days);
  if (!window) return pages;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT page FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? GROUP BY page ORDER BY "
      "SUM(impressions) DESC LIMIT ?");
  st.bind_all(site_id, window->start, window->end, limit);
  while (st.step()) pages.push_back(st.get_text(0));
  return pages;
}

}  // namespace kestrune::wins
