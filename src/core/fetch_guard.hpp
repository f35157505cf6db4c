// The address guard of the page fetch: how a host becomes addresses, and which addresses may be
// connected to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ip_address.hpp"

namespace kestrune::core {

// The strict guard every production client holds: the system resolver, and only public
// addresses (is_public_ip). Test code derives from it to admit a loopback fake server; nothing
// else does, and no setting or environment variable loosens it.
class FetchGuard {
 public:
  virtual ~FetchGuard() = default;

  // The addresses of `host` (a domain, or an IP literal without brackets) for `port`, without
  // duplicates. Throws AppError Invalid "cannot resolve {host}: {reason}" when the look-up fails.
  virtual std::vector<IpAddress> resolve(const std::string& host, std::uint16_t port) const;
  // Whether the fetch may connect to `address`.
  virtual bool admits(const IpAddress& address) const { return is_public_ip(address); }
};

}  // namespace kestrune::core
