// A small HTTP/1.1 server: one thread per connection (a slow client never holds up another),
// keep-alive, and a request body that the handler reads only when it wants it, so that
// refusals (rate limit, access gate) happen before any body is read.
// bind/serve/stop may be called from different threads; stop is safe to call at any time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennix::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as received: path and query
  std::string version;
  HeaderList headers;
  std::string peer;  // the socket peer's address, e.g. "127.0.0.1" or "::1"

  // First value of the header (case-insensitive name), or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One request/response exchange on a connection, handed to the request handler.
class Exchange {
 public:
  Exchange(int fd, HttpRequest request) : fd_(fd), request_(std::move(request)) {}

  const HttpRequest& request() const { return request_; }
  // The declared body length; -1 when Content-Length is present but not a number.
  long long content_length() const;
  // Reads the whole declared body (at most once; later calls return the same text). Empty
  // when there is none or the client went away.
  const std::string& body();
  // Writes one whole response. Headers are sent in the given order; Content-Length is the
  // caller's to include. A client that has gone away is ignored.
  void send(int status, const HeaderList& headers, std::string_view body);

  bool sent() const { return sent_; }
  // False when the connection must close after this exchange.
  bool keep_alive() const;

 private:
  int fd_;
  HttpRequest request_;
  friend class HttpServer;
  std::string pending_;  // bytes read past the head: the body, then the next request
  std::string body_;
  bool body_read_ = false;
  bool complete_ = true;  // false once a body arrived short
  bool sent_ = false;
  bool write_failed_ = false;
};

class HttpServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port (port 0 picks a free one). Address reuse is allowed for
  // ports in TIME_WAIT, but a port is never shared with another listening process.
  // Returns "" on success, else the system's error text.
  std::string bind(const std::string& host, int port);
  int port() const { return port_; }
  // Accepts connections until stop(); each one runs `handler` per request on its own thread.
  void serve(Handler handler);
  // Ends serve() (which then closes the listening socket), shuts every open connection and
  // waits briefly for the connection threads to finish.
  void stop();

 private:
  void run_connection(int fd, std::string peer, const Handler& handler);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::set<int> open_fds_;
  std::atomic<int> active_{0};
  Handler handler_;
};

}  // namespace fennix::server
