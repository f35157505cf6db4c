/*
 * Handles Search Console sync for one site. The start route reads an optional `days` query,
 * resolves the site and passes both to start_gsc_sync, which returns the day count it settled on.
 * The status route combines the run registry's progress for the site with the last sync stored in
 * the database.
 */
#include "api/handlers/gsc_sync.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "core/run_registry.hpp"
#include "google/sync.hpp"
#include "google/sync_json.hpp"
#include "gsc/last_sync.hpp"

namespace kestrune::api::handlers {

namespace {

struct SyncQuery {
  std::optional<std::uint32_t> days;
};
const RecordSpec<SyncQuery> k_sync_query =
    record<SyncQuery>("SyncQuery", {field("days", &SyncQuery::days)});

}  // namespace

Response api_start_gsc_sync(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto query = read_query<SyncQuery>(request, k_sync_query);
  db::Site site = require_site(state, domain);
  // An absent `days` lets start_gsc_sync choose the window. The number it returns, not the query's
  // value, goes into the 202 answer.
  const std::uint32_t days = google::start_gsc_sync(state, std::move(site), query.days);
  return Response::json(202, google::sync_started_to_json(days));
}

Response api_get_gsc_sync(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  // Progress is found in the run registry under the key that gsc::sync_run_key derives from the
  // site's id.
  const auto progress = state.runs->get(gsc::sync_run_key(site.id));
  const auto last = gsc::last_gsc_sync(*state.db, site.id);
  return Response::json(200, google::sync_state_to_json(last, progress));
}

}  // namespace kestrune::api::handlers
