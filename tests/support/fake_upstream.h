// A local stand-in for an outside HTTP service: a server on 127.0.0.1 at a free port that
// answers registered routes with canned or computed answers and records every request it
// receives. It starts serving in the constructor and stops in the destructor; routes may be
// added and requests read from any thread while it serves.
//
//   FakeUpstream fake;
//   fake.on("GET", "/api/v1/search", FakeUpstream::json({{"hits", Json::array()}}));
//   EndpointsOverride endpoints = EndpointsOverride::all(fake.base());
//   ... run the code under test ...
//   EXPECT_EQ(fake.requests("/api/v1/search")[0].param("query"), "excel");
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fennix::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it. `path` is without the query string.
struct ReceivedRequest {
  std::string method;
  std::string path;
  Pairs params;   // decoded query parameters, in order
  Pairs headers;  // names as sent, grouped by name
  std::string body;

  std::string header(std::string_view name) const;  // case-insensitive, first value or ""
  std::string param(std::string_view name) const;   // first value or ""
  fennix::Json json() const;                        // the body as JSON, null when not JSON
};

// What the fake sends back.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  Pairs headers;
  bool gzip = false;   // send the body gzip-compressed with Content-Encoding: gzip
  double delay = 0.0;  // seconds to wait before answering; kForever waits until destruction

  static constexpr double kForever = -1.0;
};

class FakeUpstream {
 public:
  using Handler = std::function<Answer(const ReceivedRequest&)>;
  enum class Scheme { kHttp, kHttps };

  // kHttps serves TLS with a certificate for 127.0.0.1 that tls_ca_file() names (point
  // FENNIX_CA_FILE at it).
  explicit FakeUpstream(Scheme scheme = Scheme::kHttp);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  // "http://127.0.0.1:PORT" (or https), no trailing slash.
  std::string base() const;
  static std::string tls_ca_file();
  int port() const { return port_; }

  // Answers for `method` ("GET", "POST", ... or "*" for any; GET also answers HEAD) on exactly
  // `path`. When several routes match a request, the one registered last answers, so a test
  // can replace a route a fixture set up. Unmatched requests answer 404.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);
  // The same for paths matching the whole of a regular expression.
  void on_regex(std::string method, std::string pattern, Answer answer);
  void on_regex(std::string method, std::string pattern, Handler handler);

  // Every request received so far, in arrival order; or those for one exact path.
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view path) const;
  size_t count(std::string_view path) const { return requests(path).size(); }
  void clear_requests();

  // Answer factories.
  static Answer json(const fennix::Json& body, int status = 200);
  static Answer text(std::string body, std::string content_type = "text/plain; charset=utf-8",
                     int status = 200);
  static Answer status(int code, std::string body = "");
  static Answer redirect(std::string location, int code = 302);

 private:
  struct Route;

  void add(std::string method, std::string path, bool regex, Handler handler);
  void serve(const httplib::Request& req, httplib::Response& res);
  // Waits `seconds` (kForever: until the fake shuts down); false when shutting down.
  bool wait(double seconds);

  std::unique_ptr<httplib::Server> server_;
  Scheme scheme_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<const Route>> routes_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace fennix::testing
