// The HTTP connection layer over a socket pair: the input is what a client sends on one
// connection (heads, bodies, "Expect: 100-continue", several requests kept alive, bodies cut
// short or longer than declared), after which the client stops sending. The server's own
// connection loop reads it; the handler reads the body of every request whose path starts with
// "/b", then answers with the body's length. The loop ends, never crashes, and every byte it
// writes is a sequence of whole HTTP/1.1 answers.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_server.h"
#include "http/request_head.h"

using namespace fennix::http;

namespace {

// The methods of the requests the handler answered, in order: an answer to HEAD has its
// Content-Length but no body.
std::vector<std::string> answered;

HttpServer& server() {
  static HttpServer* s = [] {
    ServerLimits limits;
    limits.head_deadline_ms = 200;
    limits.idle_timeout_ms = 200;
    limits.body_deadline_ms = 200;
    return new HttpServer(limits);
  }();
  return *s;
}

void answer(Exchange& ex) {
  answered.push_back(ex.request().method);
  std::string text = "none";
  if (ex.request().target.rfind("/b", 0) == 0) {
    const std::string& body = ex.body();
    text = std::to_string(body.size()) + (ex.body_complete() ? " whole" : " short");
  }
  ex.send(200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(text.size())}},
          text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  int big = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::send(fds[0], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  answered.clear();
  server().serve_connection(fds[1], "127.0.0.1", answer);
  ::close(fds[1]);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fds[0], buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Whole answers, one after another: a status line, a head, and the declared body.
  size_t at = 0, next_answered = 0;
  while (at < out.size()) {
    if (out.compare(at, 9, "HTTP/1.1 ") != 0) std::abort();
    size_t head_end = out.find("\r\n\r\n", at);
    if (head_end == std::string::npos) std::abort();
    std::string_view head(out.data() + at, head_end - at);
    size_t length = 0;
    size_t cl = head.find("Content-Length: ");
    if (cl != std::string_view::npos) length = std::strtoull(head.data() + cl + 16, nullptr, 10);
    // Only the handler answers 200; its answers come in the order of the requests.
    if (head.substr(9, 3) == "200") {
      if (next_answered >= answered.size()) std::abort();
      if (answered[next_answered++] == "HEAD") length = 0;
    }
    at = head_end + 4 + length;
    if (at > out.size()) std::abort();
  }
  return 0;
}
