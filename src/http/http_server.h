// A small HTTP/1.1 server: each connection has one thread for its whole life (a slow client
// never holds up another), threads are reused for later connections (an idle thread accepts
// the next connection itself, so no hand-over sits between accepting and serving), keep-alive,
// and a
// request body that the handler reads only when it wants it, so that refusals (rate limit,
// access gate) happen before any body is read. Requests are read strictly (request_head.h).
//
// Resources are bounded: a request head must arrive whole within a deadline, an idle
// keep-alive connection is closed, and beyond a cap on open connections a new connection is
// answered 503 at once (a ping that arrives with it is still answered). A thread that cannot
// be started refuses that one connection; the server goes on.
// bind/serve/stop may be called from different threads; stop is safe to call at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "http/request_head.h"

namespace fennix::http {

// One request/response exchange on a connection, handed to the request handler.
class Exchange {
 public:
  Exchange(int fd, HttpRequest request) : fd_(fd), request_(std::move(request)) {}

  const HttpRequest& request() const { return request_; }
  // The declared body length; -1 when Content-Length is present but not a number.
  long long content_length() const { return declared_length(request_); }
  // Reads the whole declared body (at most once; later calls return the same text). Empty
  // when there is none or it did not arrive whole (see body_complete). A client that sent
  // "Expect: 100-continue" is told to go on first.
  const std::string& body();
  // False when the declared body did not arrive whole (the client closed early or stalled).
  bool body_complete() const { return complete_; }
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
  bool body_read_ = false;
  bool complete_ = true;  // false once a body arrived short
  bool sent_ = false;
  bool write_failed_ = false;
};

struct ServerLimits {
  int max_connections = 256;
  int head_deadline_ms = 15'000;  // from the first byte of a request head to its end
  int idle_timeout_ms = 30'000;   // a keep-alive connection with no new request is closed
  int body_deadline_ms = 60'000;  // for the whole body, once the handler asks for it
  int pool_idle_ms = 30'000;      // a thread that accepts nothing for this long ends
  // Starts a thread running `work`; throws std::system_error when none can be started.
  std::function<void(std::function<void()> work)> start_thread;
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
  // Counts the connection as open; false at the cap. REQUIRES: mu_ held.
  bool admit(int fd);
  void run_connection(int fd, const std::string& peer);
  // At the cap: answers a ping that is already on its way, anything else 503; then closes.
  void refuse_over_cap(Conn conn);
  void finish(int fd);

  ServerLimits limits_;
  int listen_fd_ = -1;  // set by bind; closed by serve (under mu_) or the destructor
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  Handler handler_;

  mutable std::mutex mu_;
  std::condition_variable no_idle_;  // idle_ dropped to 0, or the server stops
  std::set<int> open_fds_;           // GUARDED_BY(mu_)
  int threads_ = 0;                  // GUARDED_BY(mu_)
  int idle_ = 0;                     // threads waiting in accept; GUARDED_BY(mu_)
};

}  // namespace fennix::http
