/*
 * Runs the serve command. start_serve applies the token and schedule settings, opens the state,
 * binds the listen address, starts the job loop and then serves the router. It returns all of
 * these in a RunningServe, whose destructor stops the server first, then the job loop, then the
 * task pool. run_serve only adds the final wait.
 */
#include "app/serve.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/build_router.hpp"
#include "app/open_state.hpp"
#include "app/serve_jobs.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"

namespace kestrune::app {

namespace {
constexpr std::size_t k_min_token_bytes = 16;
constexpr int k_malloc_arenas = 8;
}  // namespace

void limit_malloc_arenas() {
#if defined(__GLIBC__)
  // A MALLOC_ARENA_MAX already set in the environment wins, since glibc reads that variable
  // itself.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, k_malloc_arenas);
#endif
}

api::ServerOptions serve_options() {
  api::ServerOptions options;
  // For example, 12 cores give 6 threads, 2 cores give 1, which is raised to 2, and 32 cores give
  // 16, which is capped at 8. hardware_concurrency may report 0, which also ends up as 2.
  options.io_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
  return options;
}

RunningServe::~RunningServe() {
  // The null checks let a moved-from RunningServe, whose pointers are empty, be destroyed
  // harmlessly. The task pool is stopped last, after the server and job loop that start tasks are
  // gone.
  if (server) server->stop();
  jobs.reset();
  if (state.tasks) state.tasks->stop();
}

RunningServe start_serve(core::Settings settings, const std::string& db_path,
                         const cli::ServeOptions& options) {
  limit_malloc_arenas();
  // A token of exactly 16 bytes is accepted; 15 bytes or no token clears it.
  if (options.api_token && options.api_token->size() >= k_min_token_bytes) {
    settings.api_token = options.api_token;
  } else {
    core::log::warn("kestrune",
                    "SEO_API_TOKEN missing or shorter than 16 chars: the admin API is disabled");
    settings.api_token.reset();
  }
  settings.schedule = !options.no_schedule;
  RunningServe serve;
  serve.state = open_state(std::move(settings), db_path);
  // Bind before anything runs in the background: a busy port ends the command with no job run.
  serve.server = api::Server::bind(options.listen, serve_options());
  serve.jobs = std::make_unique<jobs::JobLoop>(serve.state, serve_jobs());
  core::log::info("kestrune", "kestrune listening",
                  {{"listen", api::listen_address_text(options.listen)},
                   {"db", db_path},
                   {"engines", std::to_string(serve.state.settings->engines.size())}});
  // The router is built from the opened state, so its handlers copy the state's handles only after
  // they exist.
  serve.server->start(std::make_shared<const api::Router>(build_router(serve.state)));
  return serve;
}

void run_serve(core::Settings settings, const std::string& db_path,
               const cli::ServeOptions& options) {
  auto serve = start_serve(std::move(settings), db_path, options);
  serve.server->wait();
}

}  // namespace kestrune::app
