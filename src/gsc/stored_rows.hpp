// The reads of a site's stored Search Console rows (the gsc_rows table) that other modules need,
// so that the table is read in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::gsc {

// The site's latest stored date text, exactly as stored; none when the site has no rows. Throws
// DbError.
std::optional<std::string> latest_gsc_day(db::Pool& pool, std::int64_t site_id);

// True when the site has at least one stored row. Throws DbError.
bool has_gsc_rows(db::Pool& pool, std::int64_t site_id);

// One page's clicks and impressions summed over a range of days.
struct PageTotals {
  std::string page;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
};

// The sums of every page with a row dated `first` or later (compared as texts), one per page in
// no particular order. Throws DbError.
std::vector<PageTotals> page_totals_since(db::Pool& pool, std::int64_t site_id,
                                          const std::string& first);

// The pages with the most impressions over the rows dated `first` to `last` (both included,
// compared as texts), most impressions first, at most `limit` of them. Throws DbError.
std::vector<std::string> pages_by_impressions(db::Pool& pool, std::int64_t site_id,
                                              const std::string& first, const std::string& last,
                                              std::int64_t limit);

}  // namespace kestrune::gsc
