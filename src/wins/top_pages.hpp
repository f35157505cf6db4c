// The pages of a site that PageSpeed measures by default: those with the most impressions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::wins {

// The site's pages with the most impressions within the report window of `days` days
// (gsc::data_window), most impressions first, at most `limit` of them; empty when the site has no
// window. Fails with DbError.
std::vector<std::string> top_pages(db::Pool& pool, std::int64_t site_id, std::int64_t limit,
                                   std::uint32_t days);

}  // namespace kestrune::wins
