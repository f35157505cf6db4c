// The `serve` command split at its final wait, so tests can start and stop a whole server.
#pragma once

#include <memory>
#include <string>

#include "api/server.hpp"
#include "cli/serve.hpp"
#include "core/app_state.hpp"
#include "jobs/job_loop.hpp"

namespace kestrune::cli {

struct RunningServe {
  core::AppState state;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<jobs::JobLoop> jobs;
};

// Everything run_serve does before it waits: token rule (with its warning), schedule flag, open,
// bind, job loop, the "kestrune listening" event, and serving. The job loop starts only once the
// address is bound, so a failed bind runs no job. Throws as run_serve does.
RunningServe start_serve(core::Settings settings, const std::string& db_path,
                         const ServeOptions& options);

}  // namespace kestrune::cli
