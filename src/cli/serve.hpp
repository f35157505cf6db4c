// The `serve` command: the admin API and the hourly job loop.
#pragma once

#include <optional>
#include <string>

#include "core/settings.hpp"

namespace kestrune::cli {

struct ServeOptions {
  std::string listen = "127.0.0.1:8091";  // a numeric socket address, checked by the parser
  std::optional<std::string> api_token;
  bool no_schedule = false;
};

// Applies the token rule and the schedule flag to `settings`, opens the state at `db_path`, binds
// the listen address, starts the job loop, logs "kestrune listening" and serves until the process
// is killed. Throws the command's error (core::DbError from opening, std::system_error from
// binding).
void run_serve(core::Settings settings, const std::string& db_path, const ServeOptions& options);

}  // namespace kestrune::cli
