// IP addresses as plain values, and the classifier that decides which ones pages may be fetched
// from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// An IPv4 or IPv6 address.
class IpAddress {
 public:
  enum class Family { V4, V6 };

  static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // Dotted-quad IPv4 ("192.0.2.1") or IPv6 text without brackets ("2001:db8::1",
  // "::ffff:10.0.0.1"); nullopt for anything else.
  static std::optional<IpAddress> parse(std::string_view text);

  Family family() const { return m_family; }
  bool is_v4() const { return m_family == Family::V4; }
  // Network-order bytes: 4 for IPv4 (the rest zero), 16 for IPv6.
  const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
  // Canonical text: dotted quad, or RFC 5952 IPv6 text without brackets.
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpAddress(Family family, const std::array<std::uint8_t, 16>& bytes)
      : m_family(family), m_bytes(bytes) {}

  Family m_family;
  std::array<std::uint8_t, 16> m_bytes;
};

// Whether pages may be fetched from `address`. False exactly for IPv4 0.0.0.0/8, 10.0.0.0/8,
// 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.0.0.0/24, 192.0.2.0/24,
// 192.168.0.0/16, 198.18.0.0/15, 198.51.100.0/24, 203.0.113.0/24, 224.0.0.0/4 (multicast) and
// 240.0.0.0/4 (reserved, broadcast included); IPv6 fc00::/7, fe80::/10, fec0::/10 and ff00::/8.
// IPv6 forms that carry an IPv4 address are judged by it: IPv4-compatible ::/96 (so :: and ::1
// too), IPv4-mapped ::ffff:0:0/96, IPv4-translated ::ffff:0:0:0/96, NAT64 64:ff9b::/96 and
// 64:ff9b:1::/48 (every placement the prefix allows), 6to4 2002::/16 and Teredo 2001::/32 (both
// the server and the client address).
bool is_public_ip(const IpAddress& address);

}  // namespace kestrune::core
