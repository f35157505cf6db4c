/*
 * Reads a site's newest gsc_syncs row on a pooled connection, and checks the run registry under
 * the site's sync key.
 */
#include "gsc/last_sync.hpp"

namespace kestrune::gsc {

std::optional<LastSync> last_gsc_sync(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT ran_at, start_date, end_date, rows, error FROM gsc_syncs WHERE site_id = ? ORDER BY "
      "id DESC LIMIT 1");
  st.bind_all(site_id);
  // No row means the site has no recorded sync.
  if (!st.step()) return std::nullopt;
  return LastSync{st.get_int64(0), st.get_text(1), st.get_text(2), st.get_int64(3),
                  st.get_opt_text(4)};
}

// Site 42 gives "gsc-sync:42"; gsc_sync_running looks up this same key.
std::string sync_run_key(std::int64_t site_id) { return "gsc-sync:" + std::to_string(site_id); }

bool gsc_sync_running(const core::RunRegistry& registry, std::int64_t site_id) {
  return registry.running(sync_run_key(site_id));
}

}  // namespace kestrune::gsc
