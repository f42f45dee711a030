// HTTP client on libcurl: GET and POST with custom headers and JSON bodies, redirects, gzip
// bodies, a time-out per request. A request never throws; a failed one carries the HTTP status
// (when there was an answer) and an error text fit to follow "失败: ".
// Only http and https addresses are fetched (also after redirects). No User-Agent is sent
// unless the caller gives one. Proxies from the environment are used, except for loopback.
// FENNIX_CA_FILE names a CA bundle trusted instead of the system's (tests serve HTTPS with it).
// Safe to use from many threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace fennix::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  double timeout = 15.0;  // seconds, whole request; 0 or less: no overall limit
  bool follow_redirects = true;
  size_t max_bytes = 0;  // stop reading after this many body bytes (0: no limit)
  // When set, the body goes here block by block instead of into Response::body (a download
  // that must not be held in memory); returning false stops the transfer as a failure.
  std::function<bool(std::string_view block)> sink;
  // Connect only to public addresses (checked on every connection, redirects included) and
  // never through a proxy: for addresses that outside callers chose.
  bool public_only = false;
};

struct Response {
  long status = 0;   // 0 when no HTTP answer arrived
  std::string body;  // decoded (gzip / deflate undone)
  Headers headers;   // of the final answer; names as sent
  std::string url;   // final address after redirects
  // Empty on success. Otherwise "HTTP Error 429: Too Many Requests" for an HTTP status of
  // 400 and above, or the transport failure ("timed out", "Connection refused", ...).
  std::string error;
  bool timed_out = false;  // the failure is the request's time-out running out

  bool ok() const { return error.empty(); }
  // The failure for a user to read: what happened in Chinese, the transport's own words in
  // brackets ("连接被拒绝（Connection refused）"); empty on success.
  std::string failure_words() const;
  std::string header(std::string_view name) const;  // case-insensitive, first value or ""
  // The body parsed as JSON (UTF-8 with bad bytes replaced); null when it is not JSON.
  Json json() const;
};

Response fetch(const Request& request);

// While one lives on a thread, only the first `allowed` requests made on that thread go out,
// each with its time-out cut to `timeout`, and their answers are kept; every later request
// fails at once with kNotSent and nothing is sent. A health probe runs a collector's own code
// inside one, so the probe is the smallest real request that code makes. Scopes do not nest.
class ProbeScope {
 public:
  inline static constexpr std::string_view kNotSent = "not sent: the probe's requests are used up";

  explicit ProbeScope(double timeout, size_t allowed = 1);
  ~ProbeScope();
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

  // The answers of the requests that went out, in order.
  const std::vector<Response>& sent() const { return sent_; }
  // True on a thread inside a scope.
  static bool active();

 private:
  friend Response fetch(const Request& request);
  double timeout_;
  size_t allowed_;
  std::vector<Response> sent_;
};
// The CA bundle of FENNIX_CA_FILE, or "" for the system's.
std::string ca_file();
Response get(const std::string& url, const Headers& headers = {}, double timeout = 15.0);
Response post_json(const std::string& url, const Json& body, const Headers& headers = {},
                   double timeout = 15.0);

}  // namespace fennix::http
