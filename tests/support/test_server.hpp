// The admin server on an ephemeral 127.0.0.1 port over a fresh database file, for loopback tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/router.hpp"
#include "api/server.hpp"
#include "core/app_state.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {

inline constexpr const char* k_test_token = "test-token-0123456789";

// Settings with k_test_token as the admin token and nothing else configured.
core::Settings settings_with_token();
// The authorization header carrying "Bearer {token}".
std::vector<std::pair<std::string, std::string>> bearer(const std::string& token = k_test_token);

class TestServer {
 public:
  using RouterFactory = std::function<api::Router(const core::AppState&)>;
  // Opens the state with `settings` in a temporary directory and serves the routes that
  // `make_router` builds (the real route table by default).
  explicit TestServer(core::Settings settings = settings_with_token(),
                      RouterFactory make_router = {}, api::ServerOptions options = {});
  ~TestServer();

  std::uint16_t port() const { return m_server->port(); }
  const core::AppState& state() const { return m_state; }
  const std::string& db_path() const { return m_db_path; }
  void stop() { m_server->stop(); }

  // One request on a fresh connection, with the test token unless `headers` are given.
  HttpResponse request(std::string_view method, std::string_view target, std::string_view body = {},
                       std::vector<std::pair<std::string, std::string>> headers = bearer()) const;
  // A JSON request: the test token and Content-Type "application/json".
  HttpResponse json(std::string_view method, std::string_view target, std::string_view body) const;

 private:
  TempDir m_dir;
  std::string m_db_path;
  core::AppState m_state;
  std::unique_ptr<api::Server> m_server;
};

}  // namespace kestrune::testing
