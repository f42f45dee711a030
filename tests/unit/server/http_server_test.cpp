// The connection layer: pipelined requests on one connection, a stalled client that holds up
// nobody else, and the requests it refuses before any handler runs.
#include "server/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace fennix::server {
namespace {

// Runs the server on its own thread and talks to it over raw sockets, because the tests need
// control of the exact bytes sent. The handler echoes method, target and body, so an answer shows
// how its request was parsed.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which connect_client() then asks for.
    ASSERT_EQ(server_.bind("127.0.0.1", 0), "");
    thread_ = std::thread([this] {
      server_.serve([](Exchange& ex) {
        std::string reply = ex.request().method + " " + ex.request().target + " " + ex.body();
        ex.send(200, {{"Content-Length", std::to_string(reply.size())}}, reply);
      });
    });
  }
  void TearDown() override {
    // Must come before the join, which waits for serve() to return.
    server_.stop();
    thread_.join();
  }

  int connect_client() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_.port());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // A missing answer ends recv() after five seconds, so the test fails instead of hanging.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  }
  // Everything the server sends until it has sent `answers` bodies or closes.
  static std::string read_answers(int fd, size_t answers) {
    std::string all;
    char buf[4096];
    // Progress is counted in line breaks, four for each answer, so three answers mean 12. The
    // bodies the handler sends here contain none.
    while (std::count_if(all.begin(), all.end(), [](char c) { return c == '\n'; }) <
           static_cast<long>(answers * 4)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, n);
    }
    return all;
  }
  static void send_text(int fd, const std::string& text) {
    // With MSG_NOSIGNAL, writing to a connection the server has closed gives an error instead of a
    // SIGPIPE that would kill the test program.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  HttpServer server_;
  std::thread thread_;
};

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = connect_client();
  // The server must take exactly the three bytes "xyz" as the body of /b; one more or fewer and
  // GET /c would be misread.
  send_text(fd,
            "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
            "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
            "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string all = read_answers(fd, 3);
  size_t a = all.find("GET /a "), b = all.find("POST /b xyz"), c = all.find("GET /c ");
  ASSERT_NE(a, std::string::npos) << all;
  ASSERT_NE(b, std::string::npos) << all;
  ASSERT_NE(c, std::string::npos) << all;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  ::close(fd);
}

TEST_F(HttpServerTest, StalledClientHoldsUpNobodyElse) {
  int stalled = connect_client();
  send_text(stalled, "GET /slow HTTP/1.1\r\nHost: x\r\n");  // the head never ends
  int other = connect_client();
  send_text(other, "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(read_answers(other, 1).find("GET /fast "), std::string::npos);
  ::close(other);
  ::close(stalled);
}

TEST_F(HttpServerTest, MalformedRequestsAreRefusedAndClosed) {
  struct Case {
    std::string request;
    std::string status;
  };
  // In turn: a length that is no number, one that is too large, a chunked body without a length, a
  // broken request line, and a header of 70000 characters.
  const std::vector<Case> cases = {
      {"POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 "},
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  for (const auto& c : cases) {
    int fd = connect_client();
    send_text(fd, c.request);
    std::string answer = read_answers(fd, 1);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << " -> " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    ::close(fd);
  }
}

}  // namespace
}  // namespace fennix::server
