// Server utilities: binding with its failure message, the QR image and the LAN address.
#include "start/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "api/qr_code.h"
#include "platform/platform.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::start {
using api::HandlerTest;
namespace {

// These tests cover QR encoding, the choice of a local IPv4 address, and the binding of a server
// to a port. The address is checked twice: against the real machine, where only general properties
// can be asserted, and against fixed interface lists with exact answers. The server test also
// reads back what create_server records in the shared app_.
TEST(QrPng, EncodesTextAsAPngImage) {
  auto png = api::qr_png("http://192.168.1.5:17420/?k=abc123");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(LocalIp, IsAnAddressEvenWithoutANetwork) {
  std::string ip = platform::local_ip();
  EXPECT_FALSE(ip.empty());
  EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
}

TEST(LocalIp, IsThisMachinesOwnInterfaceAddress) {
  const std::string ip = platform::local_ip();
  const auto interfaces = platform::ipv4_interfaces();
  const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                  [&](const auto& i) { return i.address == ip; });
  // Loopback is accepted on its own because it is the answer on a machine with no network.
  EXPECT_TRUE(ip == "127.0.0.1" || listed) << ip;
}

TEST(LocalIp, PrefersAPrivateAddressOfAnInterfaceThatIsUp) {
  using If = platform::Ipv4Interface;
  const If lo{"lo", "127.0.0.1", true, true};
  const struct {
    std::vector<If> interfaces;
    std::string expected;
  } cases[] = {
      {{}, "127.0.0.1"},
      {{lo}, "127.0.0.1"},  // no network at all
      {{lo, {"eth0", "192.168.1.9", false, false}}, "127.0.0.1"},
      {{lo, {"docker0", "172.17.0.1", false, false}, {"wlan0", "192.168.1.23", true, false}},
       "192.168.1.23"},
      {{lo, {"eth0", "203.0.113.5", true, false}, {"wlan0", "10.0.0.8", true, false}}, "10.0.0.8"},
      {{lo, {"eth0", "203.0.113.5", true, false}, {"eth1", "198.51.100.7", true, false}},
       "203.0.113.5"},
      {{{"eth0", "172.32.0.1", true, false}, {"eth1", "172.31.255.1", true, false}},
       "172.31.255.1"},  // the edges of 172.16/12
  };
  for (const auto& c : cases) {
    std::string listed;
    for (const If& i : c.interfaces) listed += i.name + "=" + i.address + " ";
    EXPECT_EQ(platform::local_ip(c.interfaces), c.expected) << listed;
  }
}

class CreateServerTest : public HandlerTest {};

TEST_F(CreateServerTest, BindsTheRequestedPortOrFailsWithThePortRangeMessage) {
  auto server = create_server(app_, 0);
  EXPECT_GT(server->port(), 0);
  EXPECT_TRUE(app_.shutdown_later);
  EXPECT_EQ(app_.port, server->port());
  EXPECT_FALSE(app_.lan_bound);

  testing::ManualClock clock;  // the pauses between bind passes take no time
  try {
    // The first server is still alive and holds this port, so binding it again must fail.
    create_server(app_, server->port());
    // FAIL returns from the test rather than throwing by default, so the handler below does not
    // swallow it.
    FAIL() << "a busy port must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "启动失败：17420-17479 端口都不可用（Address already in use）");
  }
}

}  // namespace
}  // namespace fennix::start
