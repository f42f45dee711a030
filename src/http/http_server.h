// A small HTTP/1.1 server: each connection has one thread for its whole life (a slow client
// never holds up another), threads are reused for later connections (an idle thread accepts
// the next connection itself, so no hand-over sits between accepting and serving), keep-alive,
// and a
// request body that the handler reads only when it wants it, so that refusals (rate limit,
// access gate) happen before any body is read. Requests are read strictly (request_head.h).
//
// Resources are bounded, so that no one client can take the server from the others: a request
// head must arrive whole within a deadline, a head or body that arrives slower than a floor
// rate is cut off after its first seconds, an idle keep-alive connection is closed, bodies in
// flight share one budget of bytes, and a client address holds at most a few connections.
// Beyond a cap (per client or in all) a new connection is answered 503 at once (a ping that
// arrives with it is still answered when under the per-client cap); while the server is busy
// a new connection must say something sooner. A thread that cannot be started refuses that
// one connection; the server goes on.
// bind/serve/stop may be called from different threads; stop is safe to call at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "http/request_head.h"

namespace fennix::http {

// The largest request body the server reads at all; the handler bounds each route below it.
inline constexpr long long kMaxBodyBytes = 16LL * 1024 * 1024;

struct ServerLimits {
  int max_connections = 256;
  // Open connections of one client address. Loopback peers are not counted: on the desktop
  // they are the user's own browser, on a site the reverse proxy that carries every visitor.
  int max_per_client = 16;
  int head_deadline_ms = 15'000;  // from the first byte of a request head to its end
  int idle_timeout_ms = 30'000;   // a keep-alive connection with no new request is closed
  // The wait for the first byte of a new connection while half the connections are open.
  int busy_first_byte_ms = 2'000;
  int body_deadline_ms = 60'000;  // for the whole body, once the handler asks for it
  // After its first `rate_grace_ms`, a head or body still arriving must have come at least
  // this fast on average, or it is cut off like one that missed its deadline.
  int min_bytes_per_second = 1024;
  int rate_grace_ms = 3'000;
  long long body_budget_bytes = 64LL * 1024 * 1024;  // bodies in flight, all connections
  int pool_idle_ms = 30'000;                         // a thread that accepts nothing this long ends
  // Starts a thread running `work`; throws std::system_error when none can be started.
  std::function<void(std::function<void()> work)> start_thread;
};

// The bytes of request bodies being read or handled now, shared by every connection: beyond
// the total a body is refused rather than read. Safe for concurrent use.
class BodyBudget {
 public:
  explicit BodyBudget(long long total) : total_(total) {}
  // Counts `bytes` as in flight; false (nothing counted) when they do not fit.
  bool take(long long bytes);
  void give(long long bytes);
  long long in_flight() const { return used_.load(); }

 private:
  const long long total_;
  std::atomic<long long> used_{0};
};

// One request/response exchange on a connection, handed to the request handler.
class Exchange {
 public:
  Exchange(int fd, HttpRequest request) : fd_(fd), request_(std::move(request)) {}
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const HttpRequest& request() const { return request_; }
  // The declared body length; -1 when Content-Length is present but not a number.
  long long content_length() const { return declared_length(request_); }
  // Reads the whole declared body (at most once; later calls return the same text). Empty
  // when there is none or it did not arrive whole (see body_complete). A client that sent
  // "Expect: 100-continue" is told to go on first.
  const std::string& body();
  // False when the declared body did not arrive whole (the client closed early, stalled or
  // sent too slowly) or was not read at all because the server's body budget was spent.
  bool body_complete() const { return complete_; }
  // True when the body was not read because bodies already in flight hold the whole budget.
  bool body_over_budget() const { return over_budget_; }
  // Writes one whole response (for HEAD, the status and headers only). Headers are sent in
  // the given order; Content-Length is the caller's to include. A client that has gone away
  // is ignored.
  void send(int status, const HeaderList& headers, std::string_view body);
  // The same for a body read from `body` in blocks of 1 MiB, never held whole; `length` bytes
  // are promised (the caller's Content-Length). A body that ends early closes the connection.
  void send_stream(int status, const HeaderList& headers, std::istream& body,
                   std::uintmax_t length);

  bool sent() const { return sent_; }
  // False when the connection must close after this exchange.
  bool keep_alive() const;

 private:
  // The status line and headers of a response, with the blank line that ends them, in a
  // string with `room` bytes to spare for the body.
  std::string head(int status, const HeaderList& headers, size_t room = 0) const;

  int fd_;
  HttpRequest request_;
  friend class HttpServer;
  std::string pending_;  // bytes read past the head: the body, then the next request
  std::string body_;
  int body_deadline_ms_ = 60'000;
  int min_bytes_per_second_ = 0;  // the rate floor (0: none) after its grace time
  int rate_grace_ms_ = 0;
  BodyBudget* budget_ = nullptr;  // none: bodies are not counted
  long long budget_held_ = 0;     // bytes of the budget this body holds
  bool body_read_ = false;
  bool complete_ = true;  // false once a body arrived short
  bool over_budget_ = false;
  bool sent_ = false;
  bool write_failed_ = false;
};

class HttpServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  explicit HttpServer(ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port (port 0 picks a free one). Address reuse is allowed for
  // ports in TIME_WAIT, but a port is never shared with another listening process.
  // Returns "" on success, else the system's error text.
  std::string bind(const std::string& host, int port);
  int port() const { return port_; }
  // Accepts connections until stop(), running `handler` once per request.
  void serve(Handler handler);
  // Ends serve() (which then closes the listening socket), shuts every open connection and
  // waits briefly for the connection threads to finish.
  void stop();

  // Connections being served now.
  int open_connections() const;
  // Bytes of request bodies being read or handled now.
  long long bodies_in_flight() const { return budget_.in_flight(); }

  // Serves one connection that is already open (one end of a socket pair, say) on the calling
  // thread with `handler`, request after request, until the connection ends; the caller keeps
  // and closes the descriptor. For harnesses that drive the connection loop without a listening
  // socket. REQUIRES: serve() is not running.
  void serve_connection(int fd, const std::string& peer, Handler handler);

 private:
  struct Conn {
    int fd;
    std::string peer;
  };
  // Starts a thread for a connection that serve() accepted; false when it was refused.
  bool dispatch(Conn conn);
  void worker(Conn first);
  // Waits in accept as an idle thread for the next connection under the cap. Nothing when the
  // thread is to end (nothing came for pool_idle_ms, or the server stops); it is then no
  // longer counted.
  std::optional<Conn> accept_while_idle();
  // Counts the connection as open; false at a cap. REQUIRES: mu_ held.
  bool admit(const Conn& conn);
  // The connection's client at its cap of connections. REQUIRES: mu_ held.
  bool client_at_cap(const std::string& peer) const;
  void run_connection(int fd, const std::string& peer);
  // Beyond a cap: a client at its own cap is answered 503 at once. Otherwise a ping on its way
  // is looked for briefly on a thread of its own (a few at most, so that a flood of them never
  // slows the accepting), and answered; anything else gets 503. Then the connection closes.
  void refuse_over_cap(Conn conn);
  void answer_ping_or_refuse(Conn conn);
  void finish(const Conn& conn);

  ServerLimits limits_;
  int listen_fd_ = -1;  // set by bind; closed by serve (under mu_) or the destructor
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  Handler handler_;

  mutable std::mutex mu_;
  std::condition_variable no_idle_;        // idle_ dropped to 0, or the server stops
  std::set<int> open_fds_;                 // GUARDED_BY(mu_)
  std::map<std::string, int> per_client_;  // open connections by peer; GUARDED_BY(mu_)
  int threads_ = 0;                        // GUARDED_BY(mu_)
  int idle_ = 0;                           // threads waiting in accept; GUARDED_BY(mu_)
  int lookers_ = 0;  // threads looking for a ping beyond the cap; GUARDED_BY(mu_)
  BodyBudget budget_;
};

}  // namespace fennix::http
