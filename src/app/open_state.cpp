#include "app/open_state.hpp"

#include "backlinks/catalog.hpp"
#include "core/http_client.hpp"
#include "core/run_registry.hpp"
#include "core/task_pool.hpp"
#include "core/token_cache.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace kestrune::app {

core::AppState open_state(core::Settings settings, const std::string& path) {
  core::AppState state;
  state.db = db::Pool::open(path);
  {
    auto conn = state.db->acquire();
    db::migrate(*conn);
  }
  state.http = core::HttpClient::general();
  state.check_http = core::HttpClient::link_check();
  backlinks::refresh_directory_catalog(*state.db);
  state.settings = std::make_shared<const core::Settings>(std::move(settings));
  state.google_token = std::make_shared<core::TokenCache>();
  state.runs = std::make_shared<core::RunRegistry>();
  state.tasks = std::make_shared<core::TaskPool>(k_max_task_threads);
  return state;
}

}  // namespace kestrune::app
