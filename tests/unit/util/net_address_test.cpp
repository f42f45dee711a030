#include "util/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace fennix::net {
namespace {

bool public_ip(const std::string& ip) {
  sockaddr_storage ss{};
  if (ip.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &in->sin_addr);
  }
  return is_public(reinterpret_cast<sockaddr*>(&ss));
}

TEST(NetAddress, OnlyPublicAddressesCountAsPublic) {
  for (const char* ip : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                         "169.254.169.254", "100.64.0.1", "0.0.0.0", "224.0.0.1", "::1",
                         "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "64:ff9b::7f00:1"})
    EXPECT_FALSE(public_ip(ip)) << ip;
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "1.1.1.1", "2606:4700:4700::1111"})
    EXPECT_TRUE(public_ip(ip)) << ip;
}

TEST(NetAddress, AStandInPortPassesOnlyWhileRegisteredAndOnlyOnLoopback) {
  const auto reachable = [](const char* ip, int port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &in.sin_addr);
    return may_connect_publicly(reinterpret_cast<sockaddr*>(&in));
  };
  EXPECT_FALSE(reachable("127.0.0.1", 4567));
  // Registrations are counted: after two adds, one removal still leaves the port reachable and the
  // second ends that.
  add_public_stand_in(4567);
  add_public_stand_in(4567);
  EXPECT_TRUE(reachable("127.0.0.1", 4567));
  EXPECT_FALSE(reachable("127.0.0.1", 4568));
  EXPECT_FALSE(reachable("192.168.1.1", 4567));
  EXPECT_TRUE(reachable("8.8.8.8", 80));
  remove_public_stand_in(4567);
  EXPECT_TRUE(reachable("127.0.0.1", 4567)) << "registered twice, removed once";
  remove_public_stand_in(4567);
  EXPECT_FALSE(reachable("127.0.0.1", 4567));
}

TEST(NetAddress, HostsOfAddresses) {
  EXPECT_EQ(url_host("https://user@api.example.com:8443/v1?q"), "api.example.com");
  EXPECT_EQ(url_host("http://[::1]:80/v1"), "::1");
  EXPECT_EQ(url_host("ftp://example.com"), "");
  EXPECT_EQ(host_is_public("localhost"), false);
  EXPECT_EQ(host_is_public("a.localhost."), false);
  EXPECT_EQ(host_is_public("127.1"), false);
  EXPECT_EQ(host_is_public("0x7f000001"), false);
}

}  // namespace
}  // namespace fennix::net
