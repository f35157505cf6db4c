#include "api/handlers/gsc_sync.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "core/run_registry.hpp"
#include "db/kv.hpp"
#include "google/sync.hpp"
#include "google/sync_json.hpp"
#include "google/token.hpp"
#include "gsc/last_sync.hpp"

namespace kestrune::api::handlers {

namespace {

struct SyncQuery {
  std::optional<std::uint32_t> days;
};
const RecordSpec<SyncQuery> k_sync_query =
    record<SyncQuery>("SyncQuery", {field("days", &SyncQuery::days)});

// Days of a site's first sync (the longest window) and of every later one started without `days`.
constexpr std::uint32_t k_first_sync_days = 480;
constexpr std::uint32_t k_later_sync_days = 28;

}  // namespace

Response api_start_gsc_sync(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto query = read_query<SyncQuery>(request, k_sync_query);
  db::Site site = require_site(state, domain);
  if (!site.gsc_property) throw ApiError(422, "set the site's Search Console property first");
  if (!state.settings->google_configured() || !db::kv_get(*state.db, google::k_refresh_token_key)) {
    throw ApiError(422, "connect Google first");
  }
  if (gsc::gsc_sync_running(*state.runs, site.id)) {
    throw ApiError(422, "a sync is already running for this site");
  }
  std::int64_t stored = 0;
  {
    auto conn = state.db->acquire();
    auto st = conn->prepare("SELECT COUNT(*) FROM gsc_rows WHERE site_id = ?");
    st.bind_all(site.id);
    if (st.step()) stored = st.get_int64(0);
  }
  const std::uint32_t days =
      query.days.value_or(stored == 0 ? k_first_sync_days : k_later_sync_days);
  google::spawn_gsc_sync_task(std::move(site), state, days);
  return Response::json(202, google::sync_started_to_json(days));
}

Response api_get_gsc_sync(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  const auto progress = state.runs->get(gsc::sync_run_key(site.id));
  const auto last = gsc::last_gsc_sync(*state.db, site.id);
  return Response::json(200, google::sync_state_to_json(last, progress));
}

}  // namespace kestrune::api::handlers
