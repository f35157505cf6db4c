#include "core/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace kestrune::core {

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) {
  std::array<std::uint8_t, 16> all{};
  std::copy(bytes.begin(), bytes.end(), all.begin());
  return IpAddress(Family::V4, all);
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  return IpAddress(Family::V6, bytes);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string z(text);  // inet_pton needs a terminated string
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, z.c_str(), bytes.data()) == 1) return IpAddress(Family::V4, bytes);
  if (inet_pton(AF_INET6, z.c_str(), bytes.data()) == 1) return IpAddress(Family::V6, bytes);
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char out[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, m_bytes.data(), out, sizeof out);
  return out;
}

namespace {

struct Block4 {
  std::uint32_t network;
  int prefix;
};

constexpr std::uint32_t ip4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Blocks that are not reachable on the public internet, or that reach the machine itself.
constexpr Block4 k_refused_v4[] = {
    {ip4(0, 0, 0, 0), 8},           // "this network"
    {ip4(10, 0, 0, 0), 8},          // private
    {ip4(100, 64, 0, 0), 10},       // carrier-grade NAT
    {ip4(127, 0, 0, 0), 8},         // loopback
    {ip4(169, 254, 0, 0), 16},      // link-local (cloud metadata services live here)
    {ip4(172, 16, 0, 0), 12},       // private
    {ip4(192, 0, 2, 0), 24},        // documentation
    {ip4(192, 168, 0, 0), 16},      // private
    {ip4(198, 51, 100, 0), 24},     // documentation
    {ip4(203, 0, 113, 0), 24},      // documentation
    {ip4(255, 255, 255, 255), 32},  // broadcast
};

bool is_public_v4(std::uint32_t address) {
  for (const auto& block : k_refused_v4) {
    const std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
    if ((address & mask) == block.network) return false;
  }
  return true;
}

std::uint32_t read_v4(const std::uint8_t* b) { return ip4(b[0], b[1], b[2], b[3]); }

}  // namespace

bool is_public_ip(const IpAddress& address) {
  const auto& b = address.bytes();
  if (address.is_v4()) return is_public_v4(read_v4(b.data()));

  const bool first_ten_zero = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; });
  if (first_ten_zero && b[10] == 0xff && b[11] == 0xff) return is_public_v4(read_v4(b.data() + 12));

  const bool first_fifteen_zero =
      first_ten_zero && std::all_of(b.begin() + 10, b.begin() + 15, [](auto x) { return x == 0; });
  if (first_fifteen_zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if ((b[0] & 0xfe) == 0xfc) return false;                             // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;             // fe80::/10
  return true;
}

}  // namespace kestrune::core
