/*
 * Builds HTTP clients for tests that reach fake servers on 127.0.0.1. LoopbackGuard resolves host
 * names only from a fixed table and admits public and IPv4 127.x addresses, and it is handed to
 * core::HttpClient together with the link-check configuration. The TLS variants also add the test
 * certificate, read from the test data directory on every call.
 */
#include "support/test_clients.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/error.hpp"
#include "test_paths.hpp"

namespace kestrune::support {

LoopbackGuard::LoopbackGuard(std::map<std::string, std::string> names)
    : m_names(std::move(names)) {}

std::vector<core::IpAddress> LoopbackGuard::resolve(const std::string& host, std::uint16_t) const {
  // An address literal resolves to itself without consulting the table; the port is ignored.
  if (auto address = core::IpAddress::parse(host)) return {*address};
  const auto it = m_names.find(host);
  if (it == m_names.end()) {
    throw core::AppError::invalid("cannot resolve " + host + ": not in the test table");
  }
  std::vector<core::IpAddress> addresses;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    // With no comma left, find gives npos, and min turns it into the end of the rest.
    const auto comma = std::min(rest.find(','), rest.size());
    addresses.push_back(core::IpAddress::parse(rest.substr(0, comma)).value());
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return addresses;
}

bool LoopbackGuard::admits(const core::IpAddress& address) const {
  return core::is_public_ip(address) || (address.is_v4() && address.bytes()[0] == 127);
}

std::shared_ptr<core::HttpClient> loopback_check_client(std::map<std::string, std::string> names,
                                                        std::chrono::milliseconds timeout) {
  auto config = core::HttpClient::link_check_config();
  config.timeout = timeout;
  return std::make_shared<core::HttpClient>(config,
                                            std::make_shared<LoopbackGuard>(std::move(names)));
}

namespace {
// Reads the whole PEM file again on each call; throws std::runtime_error when it cannot be opened.
std::string test_certificate() {
  std::ifstream file(KESTRUNE_TESTDATA_DIR "/tls/localhost.crt", std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the test certificate");
  std::ostringstream pem;
  pem << file.rdbuf();
  return pem.str();
}
}  // namespace

std::shared_ptr<core::HttpClient> loopback_tls_check_client(
    std::map<std::string, std::string> names) {
  auto config = core::HttpClient::link_check_config();
  config.extra_ca_pem = test_certificate();
  return std::make_shared<core::HttpClient>(config,
                                            std::make_shared<LoopbackGuard>(std::move(names)));
}

std::shared_ptr<core::HttpClient> tls_general_client(std::chrono::milliseconds timeout) {
  auto config = core::HttpClient::general_config();
  config.timeout = timeout;
  config.extra_ca_pem = test_certificate();
  // Built without a LoopbackGuard, unlike the two link-check clients.
  return std::make_shared<core::HttpClient>(config);
}

}  // namespace kestrune::support
