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

// Blocks that are not reachable on the public internet, that reach the machine itself, or that
// no public web server can use (multicast, reserved, benchmarking, protocol assignments).
constexpr Block4 k_refused_v4[] = {
    {ip4(0, 0, 0, 0), 8},        // "this network"
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local (cloud metadata services live here)
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // protocol assignments
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, broadcast included
};

bool is_public_v4(std::uint32_t address) {
  for (const auto& block : k_refused_v4) {
    const std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
    if ((address & mask) == block.network) return false;
  }
  return true;
}

std::uint32_t read_v4(const std::uint8_t* b) { return ip4(b[0], b[1], b[2], b[3]); }

bool all_zero(const std::uint8_t* first, const std::uint8_t* last) {
  return std::all_of(first, last, [](std::uint8_t x) { return x == 0; });
}

// Where an address of the local-use NAT64 prefix 64:ff9b:1::/48 carries its IPv4 address depends
// on the length of the prefix the network chose; every reading that fits must be public. A /96
// prefix puts it in the last 32 bits. A /64 prefix puts it in bytes 9-12 after a zero byte 8,
// followed by a zero suffix. A /48 or /56 prefix leaves the last 32 bits zero, which the /96
// reading already refuses (0.0.0.0/8).
bool is_public_local_nat64(const std::array<std::uint8_t, 16>& b) {
  if (!is_public_v4(read_v4(b.data() + 12))) return false;
  if (b[8] == 0 && all_zero(b.data() + 13, b.data() + 16))
    return is_public_v4(read_v4(b.data() + 9));
  return true;
}

}  // namespace

bool is_public_ip(const IpAddress& address) {
  const auto& b = address.bytes();
  if (address.is_v4()) return is_public_v4(read_v4(b.data()));
  const std::uint8_t* p = b.data();

  // Forms that carry an IPv4 address are judged by it.
  if (all_zero(p, p + 12)) return is_public_v4(read_v4(p + 12));  // IPv4-compatible, :: and ::1
  if (all_zero(p, p + 8) && ((b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) ||
                             (b[8] == 0 && b[9] == 0 && b[10] == 0xff && b[11] == 0xff))) {
    return is_public_v4(read_v4(p + 12));  // IPv4-translated ::ffff:0:0:0/96, mapped ::ffff:0:0/96
  }
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (all_zero(p + 4, p + 12)) return is_public_v4(read_v4(p + 12));  // NAT64 64:ff9b::/96
    if (b[4] == 0 && b[5] == 1) return is_public_local_nat64(b);        // 64:ff9b:1::/48
  }
  if (b[0] == 0x20 && b[1] == 0x02) return is_public_v4(read_v4(p + 2));  // 6to4 2002::/16
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    // Teredo 2001::/32: the server's IPv4 address in bits 32-63, the client's inverted in the
    // last 32 bits.
    return is_public_v4(read_v4(p + 4)) && is_public_v4(~read_v4(p + 12));
  }

  if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local fec0::/10
  if (b[0] == 0xff) return false;                           // multicast ff00::/8
  return true;
}

}  // namespace kestrune::core
