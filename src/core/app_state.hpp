// The application state: shared handles cloned into every command, request and task.
#pragma once

#include <memory>
#include <string>

#include "core/settings.hpp"

namespace kestrune::db {
class Pool;
}
namespace kestrune::google {
struct GoogleTokenCache;
}
namespace kestrune::api {
struct SyncRegistry;
}

namespace kestrune::core {

class HttpClient;

struct AppState {
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<HttpClient> http;        // general client: JSON APIs and coach/scan pages
  std::shared_ptr<HttpClient> check_http;  // page-check client behind fetch_page
  std::shared_ptr<google::GoogleTokenCache> google_token;
  std::shared_ptr<api::SyncRegistry> sync_registry;
};

// Opens (creating when missing) the database at `path` (":memory:" exactly: in memory), runs the
// schema, the column migrations and the listing status fix, builds the HTTP clients and refreshes
// the directory catalog. Fails with the database error itself.
AppState open_state(Settings settings, const std::string& path);

}  // namespace kestrune::core
