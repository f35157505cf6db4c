// The application state: shared handles cloned into every command, request and task. Every handle
// is of a type of core/ or, for the database pool, of db/ (named here only, never included), so
// this header sits below every layer that uses it. The composition root (app/) fills it.
#pragma once

#include <memory>
#include <string>

#include "core/settings.hpp"

namespace kestrune::db {
class Pool;
}

namespace kestrune::core {

class HttpClient;
class RunRegistry;
class TaskPool;
struct TokenCache;

struct AppState {
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<HttpClient> http;        // general client: JSON APIs and coach/scan pages
  std::shared_ptr<HttpClient> check_http;  // page-check client behind fetch_page
  std::shared_ptr<TokenCache> google_token;
  std::shared_ptr<RunRegistry> runs;  // runs of background work in progress, by key
  // Detached background work. Joined when the last copy of the state goes (the task pool's owner
  // may also stop it earlier); tests drain it to wait for the work they started.
  std::shared_ptr<TaskPool> tasks;
};

}  // namespace kestrune::core
