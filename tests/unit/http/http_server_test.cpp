// The connection layer: pipelined requests on one connection, a stalled client that holds up
// nobody else, and the requests it refuses before any handler runs.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

namespace fennix::http {
namespace {

// Runs a real server on a loopback port for each test and speaks raw bytes to it over sockets, so
// that malformed, partial and slow requests can be sent exactly as meant. The handler echoes
// method, target and body, which lets a test tell from the answer which request was served and
// what was read of it. Derived fixtures set limits_ in their constructors, which run before SetUp
// builds the server from it. Handlers for the two holding targets park on hold_ until a test or
// TearDown releases them, which keeps connections or body bytes occupied for as long as a test
// needs.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(limits_);
    // Port 0 lets the kernel pick a free port, which connect_client reads back through port(); an
    // empty string from bind means success.
    ASSERT_EQ(server_->bind("127.0.0.1", 0), "");
    thread_ = std::thread([this] {
      server_->serve([this](Exchange& ex) {
        if (ex.request().target == "/hold") hold_.acquire();
        // The space before the body is there even when the body is empty, so tests search for "GET
        // /a " and cannot match a longer target by accident.
        std::string reply = ex.request().method + " " + ex.request().target + " " + ex.body();
        // Parks after ex.body() has been called, unlike /hold, which parks before it; the budget
        // test needs the bytes already read and still counted.
        if (ex.request().target == "/read-then-hold") hold_.acquire();
        // Asked only after ex.body() above, since the outcome of the read is what these flags
        // report. The echo is replaced, so a cut body never looks like a served one.
        if (!ex.body_complete()) reply = ex.body_over_budget() ? "over budget" : "short body";
        ex.send(200, {{"Content-Length", std::to_string(reply.size())}}, reply);
      });
    });
  }
  void TearDown() override {
    // Parked handlers are let go before the server is stopped. 64 is the most the semaphore can
    // hold, so its count must be zero here: a test may release only as many permits as it has
    // parked handlers.
    hold_.release(64);
    server_->stop();
    // Waits for serve() to return, which has to happen before server_ is destroyed.
    thread_.join();
  }

  // A connection from 127.0.0.1, or from another loopback address, which counts as another
  // client.
  int connect_client(const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      // The port stays 0, so the kernel picks the source port; only the address is fixed.
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_->port());
    // Success means only that the kernel completed the connection, not that the server has
    // accepted it. Tests that depend on the server's count therefore poll open_connections().
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // After five silent seconds recv fails and the reader returns what it has, so a server that
    // says nothing fails an expectation instead of hanging the run. Time checks in the tests stay
    // below five seconds to tell a real close from this time-out.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  }
  // Everything the server sends until it has sent `answers` bodies or closes.
  static std::string read_answers(int fd, size_t answers) {
    std::string all;
    char buf[4096];
    // Answers are measured in line feeds, four for each. A plain kept-alive answer has only three
    // (status line, Content-Length, blank line), so after such answers the loop may run on until
    // the server closes. read_to_close asks for 1000 answers, 4000 line feeds, which these short
    // answers do not reach.
    while (std::count_if(all.begin(), all.end(), [](char c) { return c == '\n'; }) <
           static_cast<long>(answers * 4)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero is a close and a negative value an error or the time-out; both end the read with what
      // has arrived, and the caller judges the text.
      if (n <= 0) break;
      all.append(buf, n);
    }
    return all;
  }
  static void send_text(int fd, const std::string& text) {
    // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE could
    // end the whole test program.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // Everything the server sends until it closes the connection.
  static std::string read_to_close(int fd) { return read_answers(fd, 1000); }

  ServerLimits limits_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::counting_semaphore<64> hold_{0};  // requests for /hold wait for a release
};

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = connect_client();
  // All three go out in one send, and "xyz" runs straight into the next request line, so the
  // server must take exactly three body bytes to find GET /c. Only the last asks for a close,
  // which ends the read.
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
  // Connected first, so its unfinished head is already pending when the second client arrives; a
  // server reading one connection at a time would not get to /fast.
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
  // The target /x would be echoed with a 200 if it reached the handler, so the status shows who
  // answered. The first three send no body at all: the head alone must be enough to refuse them.
  // HTTP/2.0 is a well-formed version that is not served, hence 505, while HTTP/1.x is not a
  // version, hence 400.
  const std::vector<Case> cases = {
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 "},
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      // Read differently by different readers, so never read at all (RFC 9112).
      {"GET /x HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  folded\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 4\r\n\r\nabcd", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.x\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x http/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 "},
      {"GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET  /x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nExpect: magic\r\n\r\nz",
       "HTTP/1.1 417 "},
      // Bare line feeds are refused at once rather than waited on.
      {"GET /x HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/1.1\r\nHost: x\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    int fd = connect_client();
    send_text(fd, c.request);
    std::string answer = read_answers(fd, 1);
    // rfind with position 0 can match only at the start, so this is a starts-with test; an answer
    // that merely contains the status later fails.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << " -> " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    ::close(fd);
  }
}

TEST_F(HttpServerTest, LenientButUnambiguousHeadsAreServed) {
  // A length repeated with the same value, "3, 3", is accepted, while "3, 4" is refused in the
  // test above. Every request here leads to a close, by HTTP/1.0's default or by asking, so
  // read_to_close can finish.
  for (const char* request : {
           "GET /x HTTP/1.0\r\n\r\n",  // no Host needed before 1.1
           "\r\nGET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
           "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 3\r\nConnection: close\r\n\r\nabc",
       }) {
    int fd = connect_client();
    send_text(fd, request);
    std::string answer = read_to_close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << request << " -> " << answer;
    ::close(fd);
  }
}

TEST_F(HttpServerTest, HeadOnAKeepAliveConnectionSendsNoBodyAndTheNextRequestFollows) {
  int fd = connect_client();
  send_text(fd,
            "HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n"
            "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string all = read_to_close(fd);
  // The HEAD answer declares the length of "HEAD /a " yet sends none of it.
  EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u)
      << all;
  // "GET /b " is seven characters, so the stream must end with the second body and nothing after
  // it.
  EXPECT_EQ(all.substr(all.size() - 7), "GET /b ") << all;
  ::close(fd);
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  int fd = connect_client();
  send_text(fd,
            "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n"
            "Connection: close\r\n\r\n");
  char buf[64];
  // The body has not been sent yet, so a server that waited for it first would leave this read to
  // time out. The exact comparison below also shows that no final answer came along with the
  // interim one.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "HTTP/1.1 100 Continue\r\n\r\n");
  send_text(fd, "abc");
  EXPECT_NE(read_to_close(fd).find("POST /x abc"), std::string::npos);
  ::close(fd);
}

TEST_F(HttpServerTest, ABodyCutShortIsReportedToTheHandler) {
  int fd = connect_client();
  // Three of the ten declared bytes are sent; shutting down only the sending side then ends the
  // body early while the answer can still be received.
  send_text(fd, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  ::shutdown(fd, SHUT_WR);
  std::string answer = read_to_close(fd);
  EXPECT_NE(answer.find("short body"), std::string::npos) << answer;
  // The request did not ask for a close, but after a short body there is no next request to be
  // found on the connection.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  ::close(fd);
}

class TightServerTest : public HttpServerTest {
 protected:
  TightServerTest() {
    limits_.head_deadline_ms = 300;
    limits_.max_connections = 3;
  }
};

TEST_F(TightServerTest, ATricklingClientIsClosedAtTheDeadlineWhileOthersAreServed) {
  int slow = connect_client();
  const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n";
  std::atomic<bool> closed{false};
  auto started = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    // One byte every 20 ms would keep a per-read time-out happy for ever.
    for (size_t i = 0; !closed && i < 200; ++i) {
      // Sends the head over and over, one byte at a time. The text holds no blank line, even where
      // it wraps, so the head never completes. In 300 ms about 15 of its 29 bytes go out, so the
      // deadline falls within a still well-formed head and the answer is 408, not 400.
      if (::send(slow, head.data() + i % head.size(), 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int other = connect_client();
  send_text(other, "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(read_to_close(other).find("GET /fast "), std::string::npos);
  ::close(other);

  std::string answer = read_to_close(slow);
  closed = true;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Joined before the descriptor is closed, or the thread could write to a number already reused
  // for another socket.
  trickle.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  // Ten times the deadline, yet below the 4 s the trickle can last (200 × 20 ms) and the
  // five-second receive time-out, so only a close by the server passes.
  EXPECT_LT(seconds, 3.0);
  ::close(slow);
}

TEST_F(TightServerTest, BeyondTheCapNewConnectionsAreRefusedUntilOthersClose) {
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect_client());
    send_text(held.back(), "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // Waits up to a second for the server to count all three; without it the next connection could
  // still find a free place.
  for (int i = 0; i < 200 && server_->open_connections() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int refused = connect_client();
  send_text(refused, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(read_to_close(refused).rfind("HTTP/1.1 503 ", 0), 0u);
  ::close(refused);
  // A second start asks who is running; that ping is still answered.
  int ping = connect_client();
  // Sent while all three places are still held, so it is the target, not a freed place, that gets
  // it through.
  send_text(ping, "GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(read_to_close(ping).rfind("HTTP/1.1 200 ", 0), 0u);
  ::close(ping);

  hold_.release(3);
  for (int fd : held) {
    EXPECT_NE(read_to_close(fd).find("GET /hold "), std::string::npos);
    ::close(fd);
  }
  // A client can see its connection close before the server has lowered its count, so the next
  // connections wait for zero lest they be refused.
  for (int i = 0; i < 200 && server_->open_connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Freed threads take the next connections.
  for (int i = 0; i < 6; ++i) {
    // Six in turn, twice the cap, so places that were not given back would soon lead to a refusal.
    int fd = connect_client();
    send_text(fd, "GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(read_to_close(fd).find("GET /again "), std::string::npos) << i;
    ::close(fd);
  }
}

class KeptAliveServerTest : public HttpServerTest {
 protected:
  KeptAliveServerTest() {
    limits_.idle_timeout_ms = 300;
    limits_.head_deadline_ms = 300;
  }
};

// Once a connection is kept alive it waits for the next request in the read itself; the idle
// time-out and the head deadline hold there as they do for a first request.
TEST_F(KeptAliveServerTest, AfterAnAnswerASilentClientIsClosedAndATricklingOneGets408) {
  for (bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "trickling" : "silent");
    int fd = connect_client();
    send_text(fd, "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string first;
    char buf[4096];
    // Reads only as far as the echo, because the connection stays open and read_to_close would
    // swallow the phase under test.
    while (first.find("GET /first ") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << first;
      first.append(buf, n);
    }
    EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
    auto started = std::chrono::steady_clock::now();
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
      const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n";
      // For the silent case the loop ends at once, so both cases share one path and one join.
      for (size_t i = 0; trickles && !closed && i < 200; ++i) {
        if (::send(fd, head.data() + i % head.size(), 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::string rest = read_to_close(fd);
    closed = true;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    trickle.join();
    // A client that had begun a request is told why it is closed; one that sent nothing gets a
    // bare close.
    if (trickles)
      EXPECT_EQ(rest.rfind("HTTP/1.1 408 ", 0), 0u) << rest;
    else
      EXPECT_EQ(rest, "");
    // The lower bound shows that the server did wait for a next request instead of closing right
    // after the answer. It lies under the 300 ms limit because the clock starts only once the
    // answer has been read.
    EXPECT_GT(seconds, 0.2);
    // The receive time-out would also give an empty rest, but only after five seconds.
    EXPECT_LT(seconds, 3.0);
    ::close(fd);
  }
}

TEST_F(HttpServerTest, ManyClientsOpeningFreshConnectionsAreAllServed) {
  constexpr int kClients = 16, kEach = 25;
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop changes it; the other references stay valid since
    // all threads are joined below.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        int fd = connect_client();
        // Unique for each of the 400 connections, so an answer delivered to the wrong client is
        // not counted as served.
        const std::string target = "/c" + std::to_string(c) + "-" + std::to_string(i);
        send_text(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (read_to_close(fd).find("GET " + target + " ") != std::string::npos) ++served;
        ::close(fd);
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(served, kClients * kEach);
}

class ShortPoolServerTest : public HttpServerTest {
 protected:
  ShortPoolServerTest() { limits_.pool_idle_ms = 30; }
};

TEST_F(ShortPoolServerTest, ConnectionsAreServedAfterTheIdleThreadsHaveEnded) {
  // The second and third rounds find the pool drained by the 120 ms pause, four times its 30 ms
  // idle limit, and so need a fresh thread.
  for (int round = 0; round < 3; ++round) {
    int fd = connect_client();
    send_text(fd, "GET /r HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(read_to_close(fd).find("GET /r "), std::string::npos) << round;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // every idle thread ends
  }
}

class NoThreadsServerTest : public HttpServerTest {
 protected:
  NoThreadsServerTest() {
    // Replaces how the server starts threads. It throws the error std::thread itself raises when
    // the system has none to give, and reads the flag at each start, so a test can change the
    // outcome while the server runs.
    limits_.start_thread = [this](std::function<void()> work) {
      if (fail_threads_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      std::thread(std::move(work)).detach();
    };
  }
  // Atomic because the test clears it while the server may read it from another thread. It starts
  // true, so the first connection is the one that fails.
  std::atomic<bool> fail_threads_{true};
};

TEST_F(NoThreadsServerTest, AThreadThatCannotStartRefusesOneConnectionAndTheServerGoesOn) {
  int fd = connect_client();
  send_text(fd, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  // With no thread to be had for it, the connection must still get its 503 rather than be left
  // hanging or bring the server down.
  EXPECT_EQ(read_to_close(fd).rfind("HTTP/1.1 503 ", 0), 0u);
  ::close(fd);
  fail_threads_ = false;
  fd = connect_client();
  send_text(fd, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(read_to_close(fd).find("GET /x "), std::string::npos);
  ::close(fd);
}

class GuardedServerTest : public HttpServerTest {
 protected:
  GuardedServerTest() {
    limits_.max_connections = 40;
    limits_.max_per_client = 3;
    limits_.busy_first_byte_ms = 200;
    limits_.min_bytes_per_second = 1000;
    limits_.rate_grace_ms = 300;
    limits_.body_budget_bytes = 1000;
  }
  static double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // One complete request from the given address; a null address leaves the choice to the kernel,
  // as in connect_client.
  std::string fetch(const char* from, const std::string& target) {
    int fd = connect_client(from);
    send_text(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string answer = read_to_close(fd);
    ::close(fd);
    return answer;
  }
};

// One client's silent sockets: beyond its cap each is answered 503 at once, and neither the
// server's cap nor its accepting is taken from anybody else.
TEST_F(GuardedServerTest, AClientBeyondItsCapIsRefusedAtOnceAndOthersAreServed) {
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_client("127.0.0.2"));
  // The cap applies to what the server has counted, so all three must be registered before the
  // refusals start.
  for (int i = 0; i < 200 && server_->open_connections() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto started = std::chrono::steady_clock::now();
  // These clients send nothing, so the 503 must come without a request being read. If each waited
  // out even the 200 ms first-byte limit, 200 of them would take 40 s, far over the ten allowed.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_client("127.0.0.2");
    EXPECT_EQ(read_to_close(fd).rfind("HTTP/1.1 503 ", 0), 0u) << i;
    ::close(fd);
  }
  EXPECT_LT(seconds_since(started), 10.0);
  EXPECT_NE(fetch("127.0.0.3", "/other").find("GET /other "), std::string::npos);
  EXPECT_NE(fetch(nullptr, "/api/ping").find("GET /api/ping "), std::string::npos);
  for (int fd : silent) ::close(fd);
}

// A body that trickles in is cut off once its first seconds are over, long before its deadline.
TEST_F(GuardedServerTest, ABodyArrivingBelowTheFloorRateIsCutOff) {
  int fd = connect_client("127.0.0.2");
  // 900 bytes stay under the 1000-byte budget, so the rate is what cuts this body and the handler
  // reports "short body", not "over budget".
  send_text(fd, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // Ten bytes every 100 ms is about 100 a second, a tenth of the floor. The whole body would
    // take 9 s, so an answer within 4 s shows that it was cut off.
    for (int i = 0; !done && i < 90; ++i) {
      if (::send(fd, "0123456789", 10, MSG_NOSIGNAL) != 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto started = std::chrono::steady_clock::now();
  std::string answer = read_to_close(fd);
  done = true;
  trickle.join();
  EXPECT_NE(answer.find("short body"), std::string::npos) << answer;
  EXPECT_LT(seconds_since(started), 4.0);
  ::close(fd);
}

// Half the connections open: a new connection that says nothing is closed after the short wait.
TEST_F(GuardedServerTest, WhileBusyASilentNewConnectionIsClosedSooner) {
  // Seven addresses with three connections each give 21 of 40, just over half, without any client
  // passing its own cap of three.
  std::vector<int> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6",
                           "127.0.0.7", "127.0.0.8"}) {
    for (int i = 0; i < 3; ++i) {
      held.push_back(connect_client(from));
      send_text(held.back(), "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
  }
  for (int i = 0; i < 400 && server_->open_connections() < 21; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A fresh address, so that only the load of the whole server can shorten its wait.
  int silent = connect_client("127.0.0.9");
  auto started = std::chrono::steady_clock::now();
  // Closed without a status line, as no request was begun; the 3 s bound below rules out the
  // client's own time-out.
  EXPECT_EQ(read_to_close(silent), "");
  EXPECT_LT(seconds_since(started), 3.0);
  ::close(silent);
  // One permit for each parked handler, which brings the semaphore back to zero for TearDown.
  hold_.release(21);
  for (int fd : held) {
    read_to_close(fd);
    ::close(fd);
  }
}

TEST_F(GuardedServerTest, ABodyBeyondTheBudgetInFlightIsNotReadUntilTheBudgetFrees) {
  int first = connect_client();
  send_text(first,
            "POST /read-then-hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Length: 800\r\n\r\n" +
                std::string(800, 'a'));
  // The first body must be counted before the second is sent, otherwise both could fit into the
  // budget in turn.
  for (int i = 0; i < 400 && server_->bodies_in_flight() < 800; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->bodies_in_flight(), 800);
  const std::string second =
      "POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Length: 400\r\n\r\n" +
      std::string(400, 'b');
  int fd = connect_client();
  send_text(fd, second);
  // 800 held plus 400 wanted is 1200, over the 1000 allowed. The handler still runs and answers at
  // once instead of waiting for room.
  EXPECT_NE(read_to_close(fd).find("over budget"), std::string::npos);
  ::close(fd);
  hold_.release(1);
  EXPECT_NE(read_to_close(first).find("POST /read-then-hold aaa"), std::string::npos);
  ::close(first);
  // The bytes may be given back only after the first client has its answer, so the retry waits for
  // zero.
  for (int i = 0; i < 400 && server_->bodies_in_flight() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fd = connect_client();
  // The same bytes as before now fit, which shows that the refusal came from what was in flight
  // and not from the request's own size.
  send_text(fd, second);
  EXPECT_NE(read_to_close(fd).find("POST /x bbb"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace fennix::http
