// The server of the load run (scripts/load): the real state, route table, HTTP server and task
// pool of `serve`, with two differences that let its writers run against fakes on 127.0.0.1:
// Google's token, Search Console and PageSpeed addresses point at FAKE_BASE, and the page-check
// client's guard admits IPv4 loopback (the production guard refuses it). Nothing else is loosened,
// and no request leaves the host. Runs until SIGINT or SIGTERM, then stops the server, lets the
// background tasks finish and exits (so a sanitizer build reports leaks); the job loop is not
// started.
//
// Usage: kestrune_load_serve DB LISTEN FAKE_BASE   (token: SEO_API_TOKEN, engines: SEO_*)

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "api/router.hpp"
#include "api/server.hpp"
#include "app/build_router.hpp"
#include "app/open_state.hpp"
#include "app/serve.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"
#include "support/test_clients.hpp"

using namespace kestrune;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kestrune_load_serve DB LISTEN FAKE_BASE\n");
    return 2;
  }
  const std::string db_path = argv[1];
  const std::string listen = argv[2];
  const std::string fake = argv[3];
  // Every thread started below inherits the blocked signals; this thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  app::limit_malloc_arenas();
  try {
    core::Settings settings = app::settings_from_env();
    settings.api_token = core::env_blank_tested("SEO_API_TOKEN");
    if (!settings.api_token) {
      std::fprintf(stderr, "kestrune_load_serve: set SEO_API_TOKEN\n");
      return 2;
    }
    core::GoogleConfig google;
    google.client_id = "load-client.apps";
    google.client_secret = "load-client-secret";
    google.redirect_uri = "http://127.0.0.1/oauth/google/callback";
    google.auth_endpoint = fake + "/auth";
    google.token_endpoint = fake + "/token";
    google.revoke_endpoint = fake + "/revoke";
    google.api_base = fake + "/webmasters/v3";
    google.pagespeed_endpoint = fake + "/runPagespeed";
    settings.google = google;
    settings.schedule = false;

    core::AppState state = app::open_state(std::move(settings), db_path);
    state.check_http = support::loopback_check_client();
    auto server = api::Server::bind(listen, app::serve_options());
    core::log::info("kestrune", "kestrune listening", {{"listen", listen}, {"db", db_path}});
    server->start(std::make_shared<const api::Router>(app::build_router(state)));
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server->stop();
    state.tasks->stop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune_load_serve: %s\n", e.what());
    return 1;
  }
}
