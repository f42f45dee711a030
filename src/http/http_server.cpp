#include "http/http_server.h"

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
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "util/http_status.h"
#include "util/text.h"

namespace fennix::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kOverCapLookMs = 100;  // how long a connection beyond the cap may take to say ping
constexpr int kOverCapLookers = 4;   // connections beyond the cap looked at, at once
constexpr int kRateLookMs = 250;     // how often a slow sender's rate is looked at
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

int ms_left(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits until the socket is readable, `timeout_ms` at most.
enum class Wait { kReadable, kTimedOut, kFailed };

Wait wait_for_bytes(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? Wait::kReadable : r == 0 ? Wait::kTimedOut : Wait::kFailed;
  }
}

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
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), host, sizeof(host),
                  nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  std::string h = host;
  // An IPv4 client on a dual-stack socket reads as ::ffff:a.b.c.d.
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  return h;
}

enum class HeadResult { kComplete, kClosed, kTimedOut, kTooLarge, kBareLineFeed };

// The lowest average rate at which a head or body may arrive once its grace time has passed.
struct RateFloor {
  int bytes_per_second = 0;  // 0: no floor
  int grace_ms = 0;
  SteadyClock::time_point start = SteadyClock::now();

  bool broken(size_t received) const {
    if (bytes_per_second <= 0) return false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    return ms.count() > grace_ms &&
           static_cast<long long>(received) * 1000 < bytes_per_second * ms.count();
  }
  // A wait of at most `ms`, cut into slices so that the rate is looked at while bytes trickle.
  int slice(int ms) const { return bytes_per_second > 0 ? std::min(ms, kRateLookMs) : ms; }
};

// How read_head waits for the first byte of a head.
enum class FirstWait {
  kReadAtOnce,    // a connection just accepted, whose request has usually arrived with it: a read
                  // is tried before any wait, then the wait is a poll of `idle_ms`
  kBlockingRead,  // the socket's receive time-out is `idle_ms`: a plain read waits, one system
                  // call per request fewer on a kept-alive connection
};

// Reads into `buf` until it holds a whole request head, whose end is stored in `head_end`.
// The wait for a first byte is `idle_ms`; from then on the whole head must arrive by
// `deadline_ms`, however the bytes trickle in, and no slower than `floor`.
HeadResult read_head(int fd, std::string& buf, size_t& head_end, int idle_ms, int deadline_ms,
                     FirstWait first_wait, RateFloor floor = {}) {
  size_t looked = 0;
  SteadyClock::time_point deadline{};
  bool started = false;
  bool read_at_once = first_wait == FirstWait::kReadAtOnce;
  for (;;) {
    // Empty lines before a request line are allowed and skipped.
    size_t skip = 0;
    while (buf.compare(skip, 2, "\r\n") == 0) skip += 2;
    if (skip) {
      buf.erase(0, skip);
      looked = 0;
    }
    if (!buf.empty() && !started) {
      started = true;
      floor.start = SteadyClock::now();
      deadline = floor.start + std::chrono::milliseconds(deadline_ms);
    }
    bool bare_lf = false;
    head_end = find_head_end(buf, looked, bare_lf);
    if (bare_lf) return HeadResult::kBareLineFeed;
    if (head_end) return head_end > kMaxHeaderBytes ? HeadResult::kTooLarge : HeadResult::kComplete;
    if (buf.size() > kMaxHeaderBytes) return HeadResult::kTooLarge;
    looked = buf.size() >= 3 ? buf.size() - 3 : 0;
    const bool blocking = !started && first_wait == FirstWait::kBlockingRead;
    if (!blocking && !read_at_once) {
      int wait = started ? ms_left(deadline) : idle_ms;
      if (wait <= 0 || (started && floor.broken(buf.size())))
        return started ? HeadResult::kTimedOut : HeadResult::kClosed;
      Wait ready = wait_for_bytes(fd, started ? floor.slice(wait) : wait);
      // A slice that passed in silence: the deadline and the rate are looked at again.
      if (ready == Wait::kTimedOut && started) continue;
      if (ready != Wait::kReadable) return started ? HeadResult::kTimedOut : HeadResult::kClosed;
    }
    read_at_once = false;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), blocking ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && blocking) return HeadResult::kClosed;  // idle for the whole receive time-out
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return HeadResult::kClosed;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void set_receive_timeout(int fd, int ms) {
  timeval t{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

void send_plain(int fd, int status, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + http::reason_phrase(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  out += text;
  write_all(fd, out);
}

void refuse_plain(int fd, int status) { send_plain(fd, status, http::reason_phrase(status)); }

// Why a request whose head parsed cannot be served on this connection; 0 when it can.
int framing_refusal(const HttpRequest& req) {
  if (req.has_header("Transfer-Encoding")) return 411;
  long long length = declared_length(req);
  if (length < 0) return 400;
  if (length > kMaxBodyBytes) return 413;
  std::string expect = req.header("Expect");
  if (req.has_header("Expect") && !text::ascii_iequals(expect, "100-continue")) return 417;
  return 0;
}

void start_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

bool is_loopback_peer(const std::string& peer) { return peer == "127.0.0.1" || peer == "::1"; }

}  // namespace

bool BodyBudget::take(long long bytes) {
  long long used = used_.load();
  do {
    if (used + bytes > total_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void BodyBudget::give(long long bytes) { used_ -= bytes; }

Exchange::~Exchange() {
  if (budget_held_) budget_->give(budget_held_);
}

const std::string& Exchange::body() {
  if (body_read_) return body_;
  body_read_ = true;
  long long want = content_length();
  if (want <= 0 || want > kMaxBodyBytes) return body_;
  // The body is held until the exchange ends, while the handler works on what it says.
  if (budget_) {
    if (!budget_->take(want)) {
      over_budget_ = true;
      complete_ = false;
      return body_;
    }
    budget_held_ = want;
  }
  body_.reserve(static_cast<size_t>(want));
  // Bytes that arrived with the head were handed over by the connection loop.
  size_t from_pending = std::min(pending_.size(), static_cast<size_t>(want));
  body_ = pending_.substr(0, from_pending);
  pending_.erase(0, from_pending);
  if (static_cast<long long>(body_.size()) < want &&
      text::ascii_iequals(request_.header("Expect"), "100-continue") &&
      request_.version == "HTTP/1.1")
    write_all(fd_, kContinue);
  RateFloor floor{min_bytes_per_second_, rate_grace_ms_};
  auto deadline = floor.start + std::chrono::milliseconds(body_deadline_ms_);
  while (static_cast<long long>(body_.size()) < want) {
    int wait = ms_left(deadline);
    if (wait <= 0 || floor.broken(body_.size())) break;
    Wait ready = wait_for_bytes(fd_, floor.slice(wait));
    if (ready == Wait::kTimedOut) continue;
    if (ready == Wait::kFailed) break;
    char chunk[16384];
    size_t need = static_cast<size_t>(want) - body_.size();
    ssize_t n = ::recv(fd_, chunk, std::min(need, sizeof(chunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    body_.append(chunk, static_cast<size_t>(n));
  }
  if (static_cast<long long>(body_.size()) < want) {
    complete_ = false;
    body_.clear();
    body_.shrink_to_fit();
  }
  return body_;
}

std::string Exchange::head(int status, const HeaderList& headers, size_t room) const {
  constexpr std::string_view kClose = "Connection: close\r\n";
  const std::string code = std::to_string(status);
  const std::string_view reason = http::reason_phrase(status);
  const bool close = !keep_alive();
  size_t size = 9 + code.size() + 1 + reason.size() + 2 + (close ? kClose.size() : 0) + 2;
  for (const auto& [k, v] : headers) size += k.size() + 2 + v.size() + 2;
  std::string out;
  out.reserve(size + room);
  out.append("HTTP/1.1 ").append(code).append(" ").append(reason).append("\r\n");
  for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).append("\r\n");
  if (close) out.append(kClose);
  out.append("\r\n");
  return out;
}

void Exchange::send(int status, const HeaderList& headers, std::string_view body) {
  constexpr size_t kOneWrite = 64 * 1024;
  if (sent_) return;
  sent_ = true;
  if (request_.method == "HEAD") body = {};
  // Headers and body go out in one write when the body is small, else in two.
  const bool one_write = body.size() < kOneWrite;
  std::string out = head(status, headers, one_write ? body.size() : 0);
  if (one_write) {
    out.append(body);
    write_failed_ = !write_all(fd_, out);
  } else {
    write_failed_ = !write_all(fd_, out) || !write_all(fd_, body);
  }
}

void Exchange::send_stream(int status, const HeaderList& headers, std::istream& body,
                           std::uintmax_t length) {
  constexpr std::size_t kBlock = 1 << 20;
  if (sent_) return;
  sent_ = true;
  write_failed_ = !write_all(fd_, head(status, headers));
  if (request_.method == "HEAD") return;
  std::string block(kBlock, '\0');
  for (std::uintmax_t left = length; left > 0 && !write_failed_;) {
    body.read(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(left, kBlock)));
    auto got = static_cast<std::size_t>(body.gcount());
    // Fewer bytes than promised leave the client waiting for the rest: end the connection.
    write_failed_ = got == 0 || !write_all(fd_, std::string_view(block.data(), got));
    left -= got;
  }
}

bool Exchange::keep_alive() const {
  if (write_failed_ || !complete_) return false;
  // A body the handler never read is still on the wire: close rather than parse it as a request.
  if (!body_read_ && content_length() != 0) return false;
  std::string conn = text::ascii_lower(request_.header("Connection"));
  if (request_.version == "HTTP/1.0") return conn == "keep-alive";
  return conn != "close";
}

HttpServer::HttpServer(ServerLimits limits)
    : limits_(std::move(limits)), budget_(limits_.body_budget_bytes) {
  if (!limits_.start_thread) limits_.start_thread = start_detached;
}

HttpServer::~HttpServer() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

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
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int yes = 1;
    // SO_REUSEADDR only: reuse of TIME_WAIT ports, never a port shared with a live listener.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    // Bounds every accept, so a thread idle in accept for pool_idle_ms ends.
    set_receive_timeout(fd, limits_.pool_idle_ms);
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

namespace {

// One connection from the listening socket, or -1 with `error` set.
int accept_connection(int listen_fd, std::string& peer, int& error) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  peer = peer_address(addr);
  return fd;
}

// A failed accept that is worth retrying at once; other failures (out of descriptors and the
// like) are waited out briefly instead of spinning.
bool passing_failure(int error) {
  return error == EINTR || error == EAGAIN || error == ECONNABORTED;
}

}  // namespace

void HttpServer::serve(Handler handler) {
  handler_ = std::move(handler);
  const int listen_fd = listen_fd_;
  // Idle connection threads accept for themselves. This thread accepts only while none is
  // idle, and starts a new thread for what it accepts.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      no_idle_.wait(lock, [this] { return stopping_ || idle_ == 0; });
    }
    if (stopping_) break;
    Conn conn{-1, ""};
    int error = 0;
    conn.fd = accept_connection(listen_fd, conn.peer, error);
    if (conn.fd >= 0) {
      dispatch(std::move(conn));
    } else if (stopping_) {
      break;
    } else if (!passing_failure(error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // stop() shut the socket down, which ends every thread's accept; it is closed once no
  // thread can be in accept any more.
  std::unique_lock<std::mutex> lock(mu_);
  no_idle_.wait(lock, [this] { return idle_ == 0; });
  ::close(listen_fd_);
  listen_fd_ = -1;
}

bool HttpServer::client_at_cap(const std::string& peer) const {
  if (is_loopback_peer(peer)) return false;
  auto it = per_client_.find(peer);
  return it != per_client_.end() && it->second >= limits_.max_per_client;
}

bool HttpServer::admit(const Conn& conn) {
  if (static_cast<int>(open_fds_.size()) >= limits_.max_connections || client_at_cap(conn.peer))
    return false;
  open_fds_.insert(conn.fd);
  if (!is_loopback_peer(conn.peer)) ++per_client_[conn.peer];
  return true;
}

bool HttpServer::dispatch(Conn conn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!admit(conn)) {
    lock.unlock();
    refuse_over_cap(std::move(conn));
    return false;
  }
  ++threads_;
  lock.unlock();
  Conn held = conn;
  try {
    limits_.start_thread([this, c = std::move(conn)]() mutable { worker(std::move(c)); });
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "无法为新连接启动线程（%s），已拒绝这个连接\n", e.what());
    std::fflush(stderr);
    {
      std::lock_guard<std::mutex> relock(mu_);
      --threads_;
    }
    refuse_plain(held.fd, 503);
    finish(held);
    return false;
  }
}

void HttpServer::worker(Conn conn) {
  for (;;) {
    run_connection(conn.fd, conn.peer);
    finish(conn);
    std::optional<Conn> next = accept_while_idle();
    if (!next) return;
    conn = std::move(*next);
  }
}

std::optional<HttpServer::Conn> HttpServer::accept_while_idle() {
  for (;;) {
    int listen_fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        --threads_;
        return std::nullopt;
      }
      // Read under the lock: serve() closes the socket only when no thread is idle.
      listen_fd = listen_fd_;
      ++idle_;
    }
    // The listening socket's receive time-out (pool_idle_ms) bounds the wait.
    Conn conn{-1, ""};
    int error = 0;
    conn.fd = accept_connection(listen_fd, conn.peer, error);
    std::unique_lock<std::mutex> lock(mu_);
    if (--idle_ == 0) no_idle_.notify_all();
    if (conn.fd >= 0) {
      if (admit(conn)) return conn;
      lock.unlock();
      refuse_over_cap(std::move(conn));
      continue;
    }
    if (stopping_ || error == EAGAIN || error == EWOULDBLOCK) {
      --threads_;
      return std::nullopt;
    }
    lock.unlock();
    if (!passing_failure(error)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void HttpServer::finish(const Conn& conn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.erase(conn.fd);
    auto it = per_client_.find(conn.peer);
    if (it != per_client_.end() && --it->second <= 0) per_client_.erase(it);
  }
  ::close(conn.fd);
}

void HttpServer::refuse_over_cap(Conn conn) {
  bool look;
  {
    std::lock_guard<std::mutex> lock(mu_);
    look = !stopping_ && !client_at_cap(conn.peer) && lookers_ < kOverCapLookers;
    if (look) {
      ++lookers_;
      ++threads_;
    }
  }
  const int fd = conn.fd;
  if (look) {
    try {
      limits_.start_thread([this, c = std::move(conn)]() mutable {
        answer_ping_or_refuse(std::move(c));
        std::lock_guard<std::mutex> lock(mu_);
        --lookers_;
        --threads_;
      });
      return;
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(mu_);
      --lookers_;
      --threads_;
    }
  }
  refuse_plain(fd, 503);
  ::close(fd);
}

void HttpServer::answer_ping_or_refuse(Conn conn) {
  std::string buf;
  size_t head_end = 0;
  HttpRequest req;
  req.peer = conn.peer;
  bool ping = read_head(conn.fd, buf, head_end, kOverCapLookMs, kOverCapLookMs,
                        FirstWait::kReadAtOnce) == HeadResult::kComplete &&
              parse_request_head(std::string_view(buf).substr(0, head_end), req) == 0 &&
              (req.method == "GET" || req.method == "HEAD") &&
              req.target.rfind("/api/ping", 0) == 0 && framing_refusal(req) == 0 &&
              declared_length(req) == 0;
  if (ping) {
    req.headers.emplace_back("Connection", "close");
    Exchange ex(conn.fd, std::move(req));
    try {
      handler_(ex);
    } catch (const std::exception&) {
    }
    if (!ex.sent()) refuse_plain(conn.fd, 503);
  } else {
    refuse_plain(conn.fd, 503);
  }
  ::close(conn.fd);
}

void HttpServer::run_connection(int fd, const std::string& peer) {
  std::string buf;
  FirstWait first_wait = FirstWait::kReadAtOnce;
  int first_byte_ms = limits_.idle_timeout_ms;
  {
    // Connections that only wait are what a busy server runs out of.
    std::lock_guard<std::mutex> lock(mu_);
    if (static_cast<int>(open_fds_.size()) * 2 >= limits_.max_connections)
      first_byte_ms = std::min(first_byte_ms, limits_.busy_first_byte_ms);
  }
  const RateFloor floor{limits_.min_bytes_per_second, limits_.rate_grace_ms};
  while (!stopping_) {
    size_t head_end = 0;
    switch (
        read_head(fd, buf, head_end,
                  first_wait == FirstWait::kReadAtOnce ? first_byte_ms : limits_.idle_timeout_ms,
                  limits_.head_deadline_ms, first_wait, floor)) {
      case HeadResult::kComplete:
        break;
      case HeadResult::kClosed:
        return;
      case HeadResult::kTimedOut:
        refuse_plain(fd, 408);
        return;
      case HeadResult::kTooLarge:
        refuse_plain(fd, 431);
        return;
      case HeadResult::kBareLineFeed:
        refuse_plain(fd, 400);
        return;
    }
    HttpRequest req;
    req.peer = peer;
    if (int status = parse_request_head(std::string_view(buf).substr(0, head_end), req)) {
      refuse_plain(fd, status);
      return;
    }
    if (int status = framing_refusal(req)) {
      refuse_plain(fd, status);
      return;
    }
    Exchange ex(fd, std::move(req));
    ex.body_deadline_ms_ = limits_.body_deadline_ms;
    ex.min_bytes_per_second_ = limits_.min_bytes_per_second;
    ex.rate_grace_ms_ = limits_.rate_grace_ms;
    ex.budget_ = &budget_;
    // What followed the head is the body, then possibly the next request.
    ex.pending_ = buf.substr(head_end);
    buf.clear();
    try {
      handler_(ex);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "request %s %s failed: %s\n", ex.request().method.c_str(),
                   ex.request().target.c_str(), e.what());
      std::fflush(stderr);
    }
    if (!ex.sent()) {
      refuse_plain(fd, 500);
      return;
    }
    if (!ex.keep_alive()) return;
    buf = std::move(ex.pending_);
    // Set once a connection is kept alive; a connection that closes after one answer never is.
    if (first_wait == FirstWait::kReadAtOnce && limits_.idle_timeout_ms > 0) {
      set_receive_timeout(fd, limits_.idle_timeout_ms);
      first_wait = FirstWait::kBlockingRead;
    }
  }
}

void HttpServer::serve_connection(int fd, const std::string& peer, Handler handler) {
  handler_ = std::move(handler);
  run_connection(fd, peer);
}

int HttpServer::open_connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(open_fds_.size());
}

void HttpServer::stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  no_idle_.notify_all();
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_ == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace fennix::http
