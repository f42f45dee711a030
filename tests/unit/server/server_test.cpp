// Server utilities: binding with its failure message, the QR image and the LAN address.
#include "server/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::server {
namespace {

// Runs the server helpers against the real machine where the result can be checked by shape, and
// against made-up interface lists where the choice itself matters. The address helper has two
// forms: one takes no argument, the other ranks a given list, which makes its preferences testable
// on any host. The bind test keeps its first server alive, so a second bind to that port must
// fail.
TEST(QrPng, EncodesTextAsAPngImage) {
  auto png = qr_png("http://192.168.1.5:17420/?k=abc123");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(LocalIp, IsAnAddressEvenWithoutANetwork) {
  std::string ip = local_ip();
  EXPECT_FALSE(ip.empty());
  EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
}

class CreateServerTest : public HandlerTest {};

TEST_F(CreateServerTest, BindsTheRequestedPortOrFailsWithThePortRangeMessage) {
  // Port 0 lets the system pick a free port; app_.port must then hold the real number, not 0.
  auto server = create_server(app_, 0);
  EXPECT_GT(server->port(), 0);
  EXPECT_EQ(app_.server, server.get());
  EXPECT_EQ(app_.port, server->port());
  EXPECT_FALSE(app_.lan_bound);

  testing::ManualClock clock;  // the pauses between bind passes take no time
  try {
    create_server(app_, server->port());
    // FAIL returns from the test instead of throwing, so the catch below doesn't swallow it.
    FAIL() << "a busy port must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "启动失败：17420-17479 端口都不可用（Address already in use）");
  }
}

}  // namespace
}  // namespace fennix::server
