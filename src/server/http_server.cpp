/*
 * Accepts connections and gives each a detached thread that loops over its requests: read a head,
 * parse it, check the declared length, run the handler, then keep or close the connection. Bytes
 * read too far travel from the connection buffer into the exchange and back, so pipelined requests
 * are not lost. The set of open descriptors and the count of active threads are what stop() uses
 * to wake the threads and wait for them.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "util/http_status.h"
#include "util/text.h"

namespace fennix::server {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr long long kMaxBodyBytes = 64LL * 1024 * 1024;
constexpr int kIdleTimeoutMs = 30'000;  // an idle keep-alive connection is closed after this
constexpr int kReadTimeoutMs = 30'000;  // a request must arrive whole within this

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Waits until the socket is readable; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // A hang-up or socket error also gives a positive result here; the recv that follows then
    // reports it.
    return r > 0;
  }
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; without it the signal would by default end the whole process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string peer_address(const sockaddr_storage& addr) {
  char host[NI_MAXHOST] = {0};
  // NI_NUMERICHOST keeps this to formatting the address, with no name lookup that could delay the
  // connection.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), host, sizeof(host),
                  nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  std::string h = host;
  // An IPv4 client on a dual-stack socket reads as ::ffff:a.b.c.d.
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  return h;
}

// Reads bytes into `buf` until it holds the end of a header block. Returns the offset just
// past "\r\n\r\n", 0 when the connection closed or timed out, npos when the head is too large.
size_t read_head(int fd, std::string& buf) {
  size_t scan_from = 0;
  bool waited = false;
  for (;;) {
    // Searches before reading, because the buffer may already hold a complete request that arrived
    // with the previous one.
    size_t pos = buf.find("\r\n\r\n", scan_from);
    if (pos != std::string::npos) return pos + 4 > kMaxHeaderBytes ? std::string::npos : pos + 4;
    if (buf.size() > kMaxHeaderBytes) return std::string::npos;
    // The terminator can be split between two reads, so the next search starts three bytes back.
    // With 100 bytes ending in "\r\n\r", it starts at 97, finds the terminator there once "\n"
    // arrives, and returns 101.
    scan_from = buf.size() >= 3 ? buf.size() - 3 : 0;
    int timeout = (!waited && buf.empty()) ? kIdleTimeoutMs : kReadTimeoutMs;
    waited = true;
    if (!wait_readable(fd, timeout)) return 0;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

bool parse_head(std::string_view head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = head.substr(0, eol);
  // The line is cut at its first and last space, so a target containing spaces stays in one piece.
  // "GET /a HTTP/1.1" has them at 3 and 6, which gives the target "/a".
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  // With a single space both searches find the same one, and there is no room for a target.
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (req.method.empty() || req.target.empty() || req.version.rfind("HTTP/1.", 0) != 0)
    return false;
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty()) break;
    size_t colon = h.find(':');
    // A line without a colon, or with nothing before it, makes the whole request malformed; the
    // caller answers 400.
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)),
                             std::string(trim_ows(h.substr(colon + 1))));
  }
  return true;
}

void send_plain(int fd, int status, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + http::reason_phrase(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  out += text;
  write_all(fd, out);
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_iequals(k, name)) return v;
  return "";
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& kv : headers)
    if (text::ascii_iequals(kv.first, name)) return true;
  return false;
}

long long Exchange::content_length() const {
  if (!request_.has_header("Content-Length")) return 0;
  std::string v = request_.header("Content-Length");
  // Eighteen digits always fit in a long long, so the conversion below cannot overflow. Signs and
  // spaces fail the digit check.
  if (v.empty() || v.size() > 18) return -1;
  for (char c : v)
    if (c < '0' || c > '9') return -1;
  return std::stoll(v);
}

const std::string& Exchange::body() {
  if (body_read_) return body_;
  // Set before reading, so a failed read also counts as the one attempt and later calls never
  // touch the socket again.
  body_read_ = true;
  long long want = content_length();
  if (want <= 0 || want > kMaxBodyBytes) return body_;
  body_.reserve(static_cast<size_t>(want));
  // Bytes that arrived with the head were handed over by the connection loop.
  size_t from_pending = std::min(pending_.size(), static_cast<size_t>(want));
  body_ = pending_.substr(0, from_pending);
  // Only the body's share is taken. With 10 pending bytes and a body of 6, the other 4 stay as the
  // start of the next request.
  pending_.erase(0, from_pending);
  while (static_cast<long long>(body_.size()) < want) {
    if (!wait_readable(fd_, kReadTimeoutMs)) break;
    char chunk[16384];
    // Never asks for more than is missing, so bytes of a following request stay in the socket.
    size_t need = static_cast<size_t>(want) - body_.size();
    ssize_t n = ::recv(fd_, chunk, std::min(need, sizeof(chunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    body_.append(chunk, static_cast<size_t>(n));
  }
  if (static_cast<long long>(body_.size()) < want) {
    // A short body is thrown away rather than handed on in part, and the flag makes keep_alive()
    // refuse to reuse the connection.
    complete_ = false;
    body_.clear();
  }
  return body_;
}

void Exchange::send(int status, const HeaderList& headers, std::string_view body) {
  // Only the first response goes out; a second one would be taken by the client as the answer to
  // its next request.
  if (sent_) return;
  sent_ = true;
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + http::reason_phrase(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // Decided before anything is written, so a handler that answers without reading a declared body
  // makes the response announce the close.
  if (!keep_alive()) out += "Connection: close\r\n";
  out += "\r\n";
  // Headers and body go out in one write when the body is small, else in two.
  if (body.size() < 64 * 1024) {
    out += body;
    write_failed_ = !write_all(fd_, out);
  } else {
    write_failed_ = !write_all(fd_, out) || !write_all(fd_, body);
  }
}

bool Exchange::keep_alive() const {
  if (write_failed_ || !complete_) return false;
  // A body the handler never read is still on the wire: close rather than parse it as a request.
  if (!body_read_ && content_length() != 0) return false;
  std::string conn = text::ascii_lower(request_.header("Connection"));
  // HTTP/1.0 closes unless the client asks to stay, while later versions stay open unless it asks
  // to close.
  if (request_.version == "HTTP/1.0") return conn == "keep-alive";
  return conn != "close";
}

HttpServer::~HttpServer() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Tries each address the host resolves to and keeps the first that can be bound and listened on.
// If all fail, the error returned is that of the last one tried.
std::string HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return gai_strerror(rc);
  std::string error = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps programs started by this process from inheriting the listener and holding
    // the port.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int yes = 1;
    // SO_REUSEADDR only: reuse of TIME_WAIT ports, never a port shared with a live listener.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 256) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    // The port is read back from the socket because a request for port 0 lets the system choose
    // it.
    sockaddr_storage bound{};
    socklen_t len = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listen_fd_ = fd;
    freeaddrinfo(res);
    return "";
  }
  freeaddrinfo(res);
  return error;
}

void HttpServer::serve(Handler handler) {
  // Connection threads are detached and can outlast this call, so each shares ownership of the
  // handler.
  auto shared = std::make_shared<Handler>(std::move(handler));
  while (!stopping_) {
    // The 200 ms limit lets the loop see the stop flag even when nobody connects.
    if (!wait_readable(listen_fd_, 200)) continue;
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (stopping_) break;
      // Out of descriptors and the like: back off briefly instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_fds_.insert(fd);
    }
    ++active_;
    std::thread([this, fd, peer = peer_address(addr), shared] {
      run_connection(fd, peer, *shared);
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Removed before the descriptor is closed. Otherwise the system could reuse the number and
        // stop() would shut down an unrelated file or socket.
        open_fds_.erase(fd);
      }
      ::close(fd);
      // Must remain the thread's last use of the server, because stop() takes a count of zero to
      // mean that the threads are done with it.
      --active_;
    }).detach();
  }
  ::close(listen_fd_);
  // Tells the destructor and stop() that the listener is already closed.
  listen_fd_ = -1;
}

void HttpServer::run_connection(int fd, std::string peer, const Handler& handler) {
  std::string buf;
  while (!stopping_) {
    size_t head_end = read_head(fd, buf);
    if (head_end == 0) return;
    if (head_end == std::string::npos) {
      send_plain(fd, 431, "Request Header Fields Too Large");
      return;
    }
    HttpRequest req;
    req.peer = peer;
    if (!parse_head(std::string_view(buf).substr(0, head_end), req)) {
      send_plain(fd, 400, "Bad Request");
      return;
    }
    Exchange ex(fd, std::move(req));
    // Only bodies with a declared length can be read here; a chunked one would leave its chunks to
    // be parsed as the next request.
    if (ex.request().has_header("Transfer-Encoding")) {
      send_plain(fd, 411, "Length Required");
      return;
    }
    long long length = ex.content_length();
    if (length < 0 || length > kMaxBodyBytes) {
      send_plain(fd, length < 0 ? 400 : 413, length < 0 ? "Bad Request" : "Payload Too Large");
      return;
    }
    // What followed the head is the body, then possibly the next request.
    ex.pending_ = buf.substr(head_end);
    buf.clear();
    try {
      handler(ex);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "request %s %s failed: %s\n", ex.request().method.c_str(),
                   ex.request().target.c_str(), e.what());
      std::fflush(stderr);
      return;  // the request ends without an answer; the connection closes
    }
    if (!ex.sent()) send_plain(fd, 500, "Internal Server Error");
    if (!ex.keep_alive()) return;
    // keep_alive() has confirmed that any declared body was read, so what is left begins at the
    // next request's head.
    buf = std::move(ex.pending_);
  }
}

void HttpServer::stop() {
  // Only the first caller does the work; later ones, the destructor among them, return at once.
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutdown wakes a thread blocked on the socket but leaves the descriptor open, since that
    // thread still owns it and closes it itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // At most 100 waits of 20 ms, about two seconds, so a handler that runs longer does not hold up
  // the stop for good.
  for (int i = 0; i < 100 && active_ > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace fennix::server
