/*
 * Sliding-window limiter: limit_for picks the allowance by path prefix, and allow counts the
 * client's admitted timestamps from the last 60 s against it. Buckets are created on first use and
 * live in one map, which allow and bucket_count touch only under mu_.
 */
#include "server/rate_limit.h"

#include <array>

namespace fennix::server {
namespace {

constexpr double kWindowSeconds = 60.0;
constexpr size_t kMaxKeys = 5000;

struct Limit {
  std::string_view prefix;
  int per_window;
};

constexpr std::array<Limit, 6> kLimits{{
    {"/api/account/", 30},
    {"/api/dev/", 10},
    {"/api/admin/", 60},
    {"/api/chat", 30},
    {"/api/scan", 15},
    {"/api/llm", 40},
}};
constexpr int kDefaultApiLimit = 120;

std::string second_segment(std::string_view path) {
  // "/api/scan/status" -> "scan"
  size_t a = path.find('/', 1);
  if (a == std::string_view::npos) return "";
  size_t b = path.find('/', a + 1);
  return std::string(path.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
}

}  // namespace

int RateLimiter::limit_for(std::string_view path) {
  if (path.rfind("/api/", 0) != 0 || path == "/api/ping" || path == "/api/health") return 0;
  // The first matching prefix wins, so a longer prefix must stand before a shorter one that covers
  // it.
  for (const auto& l : kLimits)
    if (path.rfind(l.prefix, 0) == 0) return l.per_window;
  return kDefaultApiLimit;
}

bool RateLimiter::allow(const std::string& client, std::string_view path, double now) {
  int limit = limit_for(path);
  if (limit == 0) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // Keyed by segment, so /api/scan and /api/scan/status draw on the same 15.
  auto& bucket = buckets_[{client, second_segment(path)}];
  while (!bucket.empty() && now - bucket.front() > kWindowSeconds) bucket.pop_front();
  // A refused request is not recorded, so retries do not prolong the wait.
  if (bucket.size() >= static_cast<size_t>(limit)) return false;
  bucket.push_back(now);
  if (buckets_.size() > kMaxKeys) buckets_.clear();
  return true;
}

size_t RateLimiter::bucket_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buckets_.size();
}

}  // namespace fennix::server
