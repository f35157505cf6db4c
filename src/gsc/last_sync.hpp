// The newest recorded Search Console sync of a site, and whether one runs now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/run_registry.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::gsc {

// One row of gsc_syncs.
struct LastSync {
  std::int64_t ran_at = 0;
  std::string start_date;
  std::string end_date;
  std::int64_t rows = 0;
  std::optional<std::string> error;
};

// The site's gsc_syncs row with the highest id, or none. Throws DbError.
std::optional<LastSync> last_gsc_sync(db::Pool& pool, std::int64_t site_id);
// The run registry key of the site's Search Console sync: "gsc-sync:{id}:{uid}". The uid keeps a
// sync of a deleted site (its progress, its guard) from a later site that gets the same id.
std::string sync_run_key(const db::Site& site);
// True when the registry holds a running sync of the site.
bool gsc_sync_running(const core::RunRegistry& registry, const db::Site& site);

}  // namespace kestrune::gsc
