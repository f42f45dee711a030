// Per-client request limits: each (client, second path segment) bucket of the JSON API, one
// bucket for each site page that reads the whole library or its cards, and one for every other
// path of a client (pages, downloads) but the plain files of the interface and the site, admits
// a fixed number of requests in any 60 s. The table holds at most 5000 buckets; beyond that the
// bucket used longest ago is dropped, so a flood of new client keys never clears the buckets
// of everybody else. One table per process, safe for concurrent use. Site processes that share
// one database give it a shared count as well (count_with), which then decides, per fixed 60 s
// window; the table still counts and decides whenever the shared count fails.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request_head.h"

namespace fennix::http {

// Who the request counts against: the socket peer, or, when the peer is a reverse proxy on
// this machine (a loopback address), the last address of its X-Forwarded-For. Only the last
// hop is the proxy's own word; earlier ones are whatever the client wrote.
std::string client_key(const HttpRequest& req);

class RateLimiter {
 public:
  static constexpr size_t kMaxKeys = 5000;
  static constexpr int kWindowSeconds = 60;

  // Counts one request of `client` in `bucket` within the current fixed window of
  // `window_seconds` and answers the window's count so far, this one included; nullopt when it
  // could not count.
  using SharedCount = std::function<std::optional<int>(
      const std::string& client, const std::string& bucket, int window_seconds)>;

  // Requests per 60 s for the method and path, or 0 when they are not limited.
  static int limit_for(std::string_view method, std::string_view path);

  // Records the request and answers true, or answers false when its bucket is full.
  // `now` is in seconds (monotonic).
  bool allow(const std::string& client, std::string_view method, std::string_view path, double now);

  size_t bucket_count() const;
  // Set before the first request.
  void count_with(SharedCount count) { shared_count_ = std::move(count); }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Bucket {
    std::deque<double> times;
    std::list<Key>::iterator use;  // place in use_order_
  };

  // The table's own answer for the bucket `key`, recording the request when it is admitted.
  bool allow_here(Key key, int limit, double now);

  SharedCount shared_count_;
  mutable std::mutex mu_;
  std::map<Key, Bucket> buckets_;  // GUARDED_BY(mu_)
  std::list<Key> use_order_;       // most recently used first; GUARDED_BY(mu_)
};

}  // namespace fennix::http
