// The `serve` command composed from its parts: the state, the admin API, the job loop and the task
// pool. Split at its final wait, so tests can start and stop a whole server.
#pragma once

#include <memory>
#include <string>

#include "api/server.hpp"
#include "cli/serve_options.hpp"
#include "core/app_state.hpp"
#include "jobs/job_loop.hpp"

namespace kestrune::app {

struct RunningServe {
  core::AppState state;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<jobs::JobLoop> jobs;

  RunningServe() = default;
  RunningServe(RunningServe&&) = default;
  RunningServe& operator=(RunningServe&&) = default;
  // Stops the server and the job loop, then lets the background tasks finish and joins them.
  ~RunningServe();
};

// Caps glibc's malloc arenas at 8 unless MALLOC_ARENA_MAX is set. Each thread that allocates
// while the others hold their arenas gets one of its own (up to 8 per core), and each keeps the
// memory it freed; with the server's socket, task and run workers that made the resident size
// creep up run after run under load. Arenas made before the call stay.
void limit_malloc_arenas();

// The server options `serve` runs with: half the cores for socket I/O, between 2 and 8 threads.
api::ServerOptions serve_options();

// Everything run_serve does before it waits: token rule (with its warning), schedule flag, open,
// bind, job loop, the "kestrune listening" event, and serving. The job loop starts only once the
// address is bound, so a failed bind runs no job. Throws as run_serve does.
RunningServe start_serve(core::Settings settings, const std::string& db_path,
                         const cli::ServeOptions& options);

// Applies the token rule and the schedule flag to `settings`, opens the state at `db_path`, binds
// the listen address, starts the job loop, logs "kestrune listening" and serves until the process
// is killed. Throws the command's error (core::DbError from opening, std::system_error from
// binding).
void run_serve(core::Settings settings, const std::string& db_path,
               const cli::ServeOptions& options);

}  // namespace kestrune::app
