// Per-client request limits on the JSON API: each (client, second path segment) bucket admits a
// fixed number of requests in any 60 s. One table per process, safe for concurrent use.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace fennix::server {

class RateLimiter {
 public:
  // Requests per 60 s for the path, or 0 when the path is not limited.
  static int limit_for(std::string_view path);

  // Records the request and answers true, or answers false when its bucket is full.
  // `now` is in seconds (monotonic).
  bool allow(const std::string& client, std::string_view path, double now);

  size_t bucket_count() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::deque<double>> buckets_;
};

}  // namespace fennix::server
