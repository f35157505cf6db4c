/*
 * Turns a host into the distinct IPv4 and IPv6 addresses that the system resolver gives for stream
 * sockets on the port, in resolver order. admits decides which of them may be used.
 */
#include "core/fetch_guard.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/error.hpp"

namespace kestrune::core {

std::vector<IpAddress> FetchGuard::resolve(const std::string& host, std::uint16_t port) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno and not in the resolver's own code.
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    throw AppError::invalid(fmt::format("cannot resolve {}: {}", host, reason));
  }
  // Frees the resolver's list on every path out, including a throw while the vector grows.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

  std::vector<IpAddress> addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    std::optional<IpAddress> address;
    if (ai->ai_family == AF_INET) {
      std::array<std::uint8_t, 4> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      address = IpAddress::v4(bytes);
    } else if (ai->ai_family == AF_INET6) {
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      address = IpAddress::v6(bytes);
    }
    // Entries of other families are skipped, and an address the resolver lists again is kept only
    // once.
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  return addresses;
}

}  // namespace kestrune::core
