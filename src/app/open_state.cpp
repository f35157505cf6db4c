/*
 * Builds the application state in a fixed order. It opens the database, migrates it, creates the
 * HTTP clients and refreshes the directory catalog. Then it wraps the settings and creates the
 * token cache, run registry and task pool. make_task_pool gives each named kind of background run
 * its own concurrency share.
 */
#include "app/open_state.hpp"

#include <map>
#include <utility>

#include "backlinks/catalog.hpp"
#include "core/http_client.hpp"
#include "core/run_registry.hpp"
#include "core/task_pool.hpp"
#include "core/token_cache.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace kestrune::app {

std::shared_ptr<core::TaskPool> make_task_pool() {
  // The keys are the task names the features give their runs (core::ClaimedRun::Steps::name).
  std::map<std::string, core::TaskShare, std::less<>> shares = {
      {"search console sync", {"Search Console syncs", k_runs_per_kind, 0}},
      {"sitemap check", {"sitemap checks", k_runs_per_kind, 0}},
      {"mention run", {"mention runs", k_runs_per_kind, 0}},
      {"backlink suggestions", {"backlink suggestion jobs", k_runs_per_kind, 0}},
      {"pagespeed", {"PageSpeed runs", k_pagespeed_runs, k_pagespeed_waiting}},
  };
  return std::make_shared<core::TaskPool>(std::move(shares),
                                          core::TaskShare{"background tasks", k_runs_per_kind, 0});
}

core::AppState open_state(core::Settings settings, const std::string& path) {
  core::AppState state;
  state.db = db::Pool::open(path);
  {
    // The connection lives only inside this block, so it goes back to the pool before any later
    // step uses the pool.
    auto conn = state.db->acquire();
    db::migrate(*conn);
  }
  state.http = core::HttpClient::general();
  state.check_http = core::HttpClient::link_check();
  // Comes after migrate, so the schema the catalog refresh works on is already in place.
  backlinks::refresh_directory_catalog(*state.db);
  state.settings = std::make_shared<const core::Settings>(std::move(settings));
  state.google_token = std::make_shared<core::TokenCache>();
  state.runs = std::make_shared<core::RunRegistry>();
  state.tasks = make_task_pool();
  return state;
}

}  // namespace kestrune::app
