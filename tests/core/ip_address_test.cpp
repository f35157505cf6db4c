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
      // broadcast only, not its neighbours; multicast and other reserved blocks are public
      {"255.255.255.255", false},
      {"255.255.255.254", true},
      {"224.0.0.1", true},
      {"240.0.0.1", true},
      {"8.8.8.8", true},
      // IPv6 unspecified and loopback
      {"::", false},
      {"::1", false},
      {"::2", true},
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
      {"fec0::", true},
      // IPv4-mapped, judged by the IPv4 part
      {"::ffff:192.168.1.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:0.0.0.0", false},
      {"::ffff:100.63.0.1", true},
      {"::ffff:8.8.8.8", true},
      // other IPv6, documentation and multicast included
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      {"ff02::1", true},
  };
  for (const auto& c : cases) {
    const auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address.has_value()) << c.address;
    EXPECT_EQ(is_public_ip(*address), c.is_public) << c.address;
  }
}

TEST(IpAddress, ParsesOnlyPlainAddressText) {
  EXPECT_EQ(IpAddress::parse("::FFFF:10.0.0.1")->to_string(), "::ffff:10.0.0.1");
  EXPECT_EQ(IpAddress::parse("2001:0db8:0:0::1")->to_string(), "2001:db8::1");
  EXPECT_TRUE(IpAddress::parse("10.0.0.1")->is_v4());
  for (const char* bad : {"", "[::1]", "10.0.0", "0x7f.1", "127.1", "10.0.0.256", "example.com",
                          "::1%eth0", " 10.0.0.1"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrune::core
