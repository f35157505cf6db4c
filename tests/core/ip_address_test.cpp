/*
 * Table tests for is_public_ip and IpAddress::parse. Each refused IPv4 block is checked at its
 * first and last address and at the addresses just outside it, so a mask one bit too wide or too
 * narrow flips a row. The IPv6 rows cover the local and multicast blocks and the forms that carry
 * an IPv4 address, whose verdict follows that embedded address. The parse test shows which texts
 * count as addresses at all and how they print.
 */
#include "core/ip_address.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(IsPublicIp, RefusedBlocksAndTheirNeighbours) {
  const struct {
    const char* address;
    bool is_public;
  } cases[] = {
      // 0.0.0.0/8
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      // 10.0.0.0/8
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      // 100.64.0.0/10
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      // 127.0.0.0/8
      {"126.255.255.255", true},
      {"127.0.0.1", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      // 169.254.0.0/16
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.254.169.254", false},
      {"169.255.0.0", true},
      // 172.16.0.0/12
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      // 192.0.2.0/24
      {"192.0.1.255", true},
      {"192.0.2.0", false},
      {"192.0.2.255", false},
      {"192.0.3.0", true},
      // 192.168.0.0/16
      {"192.167.255.255", true},
      {"192.168.0.0", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      // 198.51.100.0/24
      {"198.51.99.255", true},
      {"198.51.100.0", false},
      {"198.51.100.255", false},
      {"198.51.101.0", true},
      // 203.0.113.0/24
      {"203.0.112.255", true},
      {"203.0.113.0", false},
      {"203.0.113.255", false},
      {"203.0.114.0", true},
      // 192.0.0.0/24
      {"191.255.255.255", true},
      {"192.0.0.0", false},
      {"192.0.0.255", false},
      {"192.0.1.0", true},
      // 198.18.0.0/15
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      // multicast 224.0.0.0/4 and reserved 240.0.0.0/4, broadcast included
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"224.0.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.0", false},
      {"255.255.255.254", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      // IPv6 unspecified and loopback
      {"::", false},
      {"::1", false},
      // IPv4-compatible ::/96, judged by the IPv4 part
      {"::2", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      {"::1:0:0", true},  // ::1:0:0/96 is outside ::/96
      // fc00::/7
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fc00::", false},
      {"fd12:3456::1", false},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe00::", true},
      // fe80::/10
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe80::", false},
      {"fe80::1", false},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      // fec0::/10 (site-local)
      {"fec0::", false},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"ff00::", false},
      // multicast ff00::/8
      {"ff02::1", false},
      {"ff0e::1", false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      // IPv4-mapped, judged by the IPv4 part
      {"::ffff:192.168.1.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:0.0.0.0", false},
      {"::ffff:100.63.0.1", true},
      {"::ffff:8.8.8.8", true},
      // IPv4-translated ::ffff:0:0:0/96
      {"::ffff:0:a00:1", false},
      {"::ffff:0:808:808", true},
      // NAT64 64:ff9b::/96
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::169.254.169.254", false},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:0:0:1::a00:1", true},  // outside the /96: not a NAT64 address
      // local-use NAT64 64:ff9b:1::/48, in each place a chosen prefix length puts the IPv4 part
      {"64:ff9b:1::127.0.0.1", false},  // a /96 prefix
      {"64:ff9b:1:abcd::8.8.8.8", true},
      {"64:ff9b:1:0:0a:0:0500::", false},     // a /64 prefix: 10.0.0.5 in bytes 9-12
      {"64:ff9b:1:0:08:0808:0800::", true},   // a /64 prefix: 8.8.8.8
      {"64:ff9b:1:0808:0008:0800::", false},  // a /48 prefix: refused whatever it carries
      // 6to4 2002::/16, the IPv4 part in bits 16-47
      {"2002:c0a8:0101::1", false},
      {"2002:7f00:1::", false},
      {"2002:0808:0808::1", true},
      // Teredo 2001::/32: server IPv4 in bits 32-63, client IPv4 inverted in the last 32 bits
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false},  // client 10.0.0.1
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},  // client 127.0.0.1
      {"2001:0:0a00:0001:8000:63bf:f7f7:f7f7", false},  // server 10.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true},   // server 65.54.227.120, client 8.8.8.8
      // other IPv6, documentation included
      {"2001:1::1", true},
      {"2001:db8::1", true},
      {"2003::1", true},
      {"2606:4700::1111", true},
  };
  // ASSERT_TRUE ends the whole test on the first text that fails to parse, because dereferencing
  // an empty optional below would be undefined; streaming the text names the row that failed.
  for (const auto& c : cases) {
    const auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address.has_value()) << c.address;
    EXPECT_EQ(is_public_ip(*address), c.is_public) << c.address;
  }
}

// to_string writes IPv6 in lower case with leading zeros dropped and a zero run folded into ::,
// while a mapped address keeps its dotted IPv4 tail.
TEST(IpAddress, ParsesOnlyPlainAddressText) {
  EXPECT_EQ(IpAddress::parse("::FFFF:10.0.0.1")->to_string(), "::ffff:10.0.0.1");
  EXPECT_EQ(IpAddress::parse("2001:0db8:0:0::1")->to_string(), "2001:db8::1");
  EXPECT_TRUE(IpAddress::parse("10.0.0.1")->is_v4());
  // Only bare dotted-quad or colon forms parse. Brackets, a zone index, short or hexadecimal IPv4
  // forms, an octet over 255, a host name, a leading space and empty text all give std::nullopt.
  for (const char* bad : {"", "[::1]", "10.0.0", "0x7f.1", "127.1", "10.0.0.256", "example.com",
                          "::1%eth0", " 10.0.0.1"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrune::core
