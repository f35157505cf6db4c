/*
 * Starts the admin server for tests: a state opened with the given settings on a database file
 * inside a temporary directory, and a server bound to an ephemeral loopback port that serves
 * either the real router or one built by the supplied factory. Each request goes through
 * http_request on a fresh connection, with the test token by default.
 */
#include "support/test_server.hpp"

#include "app/build_router.hpp"
#include "app/open_state.hpp"

namespace kestrune::testing {

core::Settings settings_with_token() {
  core::Settings settings;
  settings.api_token = k_test_token;
  return settings;
}

std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// Relies on member order: m_dir is declared before m_db_path, and m_db_path before m_state, so
// each exists before the next is built from it. Reordering the members would break this.
TestServer::TestServer(core::Settings settings, RouterFactory make_router,
                       api::ServerOptions options)
    : m_db_path(m_dir.file("seo.sqlite")),
      m_state(app::open_state(std::move(settings), m_db_path)) {
  // Port 0 lets the kernel pick a free port, which port() reads back from the server.
  m_server = api::Server::bind("127.0.0.1:0", options);
  auto router = make_router ? make_router(m_state) : app::build_router(m_state);
  m_server->start(std::make_shared<const api::Router>(std::move(router)));
}

// Stops the server before m_state and m_dir are destroyed, since members are destroyed in reverse
// order.
TestServer::~TestServer() { m_server->stop(); }

HttpResponse TestServer::request(std::string_view method, std::string_view target,
                                 std::string_view body,
                                 std::vector<std::pair<std::string, std::string>> headers) const {
  return http_request(port(), method, target, headers, body);
}

HttpResponse TestServer::json(std::string_view method, std::string_view target,
                              std::string_view body) const {
  // Always carries the default test token.
  auto headers = bearer();
  headers.emplace_back("Content-Type", "application/json");
  return http_request(port(), method, target, headers, body);
}

}  // namespace kestrune::testing
