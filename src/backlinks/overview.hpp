// The backlinks overview of a site: the authority of the site's own domain beside the directory
// list (list_directories) and the state of its AI suggestion job.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::backlinks {

// The stored Open PageRank figures of one domain.
struct SiteAuthority {
  std::optional<double> score;
  std::optional<std::int64_t> rank;
  std::int64_t checked_at = 0;
};

// The `authority` row of `domain` (compared exactly: pass the site's stored domain); none when
// there is none. Throws DbError.
std::optional<SiteAuthority> get_site_authority(db::Pool& pool, std::string_view domain);

}  // namespace kestrune::backlinks
