// What the sitemap health module keeps for a site and others read: the sitemap URL set for the
// site, and the sitemap files its latest successful check read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::sitemap {

// The key/value key of a site's sitemap URL: "sitemap:{site_id}".
std::string sitemap_key(std::int64_t site_id);

// The sitemap URL stored for the site, as stored (neither trimmed nor checked); none when the
// entry is missing or holds the empty text. Fails with AppError (Db).
std::optional<std::string> stored_sitemap_url(db::Pool& pool, std::int64_t site_id);

// The sitemap files read by the site's newest finished run that ended without error, in the order
// read. Empty when there is no such run or its `sitemaps` text is not a JSON array of texts.
// Runs still going on and failed runs are passed over. Fails with DbError.
std::vector<std::string> latest_good_run_sitemaps(db::Pool& pool, std::int64_t site_id);

}  // namespace kestrune::sitemap
