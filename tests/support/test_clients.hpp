// Clients for tests whose page fetches reach fake servers on 127.0.0.1, which the production
// guard refuses.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/http_client.hpp"

namespace kestrune::support {

// A guard that admits public addresses and IPv4 loopback 127.0.0.0/8 (not ::1), and resolves
// host names from `names` only (host -> comma-separated addresses): a literal resolves to
// itself, a name missing from the table fails to resolve. Nothing is ever looked up in DNS.
class LoopbackGuard : public core::FetchGuard {
 public:
  explicit LoopbackGuard(std::map<std::string, std::string> names = {});
  std::vector<core::IpAddress> resolve(const std::string& host, std::uint16_t port) const override;
  bool admits(const core::IpAddress& address) const override;

 private:
  std::map<std::string, std::string> m_names;  // host -> "addr[,addr...]"
};

// The page-check client's settings with a LoopbackGuard; `timeout` shortens the 20 s when set.
std::shared_ptr<core::HttpClient> loopback_check_client(
    std::map<std::string, std::string> names = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// loopback_check_client that also trusts the self-signed certificate of tests/data/tls, for a
// site whose pages FakeServer(Https) serves on 127.0.0.1.
std::shared_ptr<core::HttpClient> loopback_tls_check_client(
    std::map<std::string, std::string> names = {});

// The general client's settings, also trusting the self-signed certificate of tests/data/tls
// that FakeServer(Https) serves (for 127.0.0.1 and localhost); `timeout` shortens the 120 s.
std::shared_ptr<core::HttpClient> tls_general_client(
    std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace kestrune::support
