// The newest recorded Search Console sync of a site, and whether one runs now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/run_registry.hpp"
#include "db/pool.hpp"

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
// The run registry key of the Search Console sync of site `site_id`: "gsc-sync:{id}". The entry
// outlives its site: a later site that gets the same id shows it, and cannot start a sync while it
// runs, until a sync of its own replaces it.
std::string sync_run_key(std::int64_t site_id);
// True when the registry holds a running sync under the site id.
bool gsc_sync_running(const core::RunRegistry& registry, std::int64_t site_id);

}  // namespace kestrune::gsc
