/*
 * Finds the site's data window for `days` and returns up to `limit` pages ranked by impressions in
 * it; empty without a window.
 */
#include "wins/top_pages.hpp"

#include "gsc/stored_rows.hpp"
#include "gsc/window.hpp"

namespace kestrune::wins {

std::vector<std::string> top_pages(db::Pool& pool, std::int64_t site_id, std::int64_t limit,
                                   std::uint32_t days) {
  const auto window = gsc::data_window(pool, site_id, days);
  if (!window) return {};
  return gsc::pages_by_impressions(pool, site_id, window->start, window->end, limit);
}

}  // namespace kestrune::wins
