/*
 * Builds the shared application state in a fixed order. It opens the database pool and migrates
 * the schema, then creates the general and link-check HTTP clients and refreshes the directory
 * catalog. Finally it fills the settings, the token cache and the sync registry.
 */
#include "core/app_state.hpp"

#include "api/sync_registry.hpp"
#include "backlinks/catalog.hpp"
#include "core/http_client.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "google/token_cache.hpp"

namespace kestrune::core {

AppState open_state(Settings settings, const std::string& path) {
  AppState state;
  state.db = db::Pool::open(path);
  {
    // The inner scope hands the connection back as soon as migration ends, and the migration
    // finishes before the catalog refresh touches the database.
    auto conn = state.db->acquire();
    db::migrate(*conn);
  }
  state.http = HttpClient::general();
  state.check_http = HttpClient::link_check();
  backlinks::refresh_directory_catalog(*state.db);
  state.settings = std::make_shared<const Settings>(std::move(settings));
  state.google_token = std::make_shared<google::GoogleTokenCache>();
  state.sync_registry = std::make_shared<api::SyncRegistry>();
  return state;
}

}  // namespace kestrune::core
