#include "http/rate_limit.h"

#include <array>

#include "util/text.h"

namespace fennix::http {
namespace {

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
// Site pages outside the API that read the whole library or its cards; all of a page's
// addresses share one bucket.
constexpr std::array<Limit, 3> kPageLimits{{
    {"/trends", 60},
    {"/fennix", 60},
    {"/card/", 120},
}};

const Limit* page_limit(std::string_view path) {
  for (const auto& l : kPageLimits)
    if (path.rfind(l.prefix, 0) == 0) return &l;
  return nullptr;
}
// Pages and downloads, what a guess at an access code also costs, share one more bucket. The
// plain files of the interface and of the site (the scripts and styles a page loads by the
// dozen) are not counted.
constexpr int kOtherPathsLimit = 600;
constexpr std::string_view kOtherPathsBucket = "/";
constexpr std::array<std::string_view, 2> kFileFolders{"/static/", "/site/"};

std::string second_segment(std::string_view path) {
  // "/api/scan/status" -> "scan"
  size_t a = path.find('/', 1);
  if (a == std::string_view::npos) return "";
  size_t b = path.find('/', a + 1);
  return std::string(path.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
}

}  // namespace

std::string client_key(const HttpRequest& req) {
  if (req.peer != "127.0.0.1" && req.peer != "::1") return req.peer;
  std::string forwarded = req.header("X-Forwarded-For");
  std::string last = text::trim(forwarded.substr(forwarded.rfind(',') + 1));
  return last.empty() ? req.peer : last;
}

int RateLimiter::limit_for(std::string_view method, std::string_view path) {
  if (path.rfind("/api/", 0) != 0) {
    if (const Limit* page = page_limit(path)) return page->per_window;
    for (std::string_view folder : kFileFolders)
      if (path.rfind(folder, 0) == 0) return 0;
    return kOtherPathsLimit;
  }
  // A second start asks who runs by GET; anything posted is limited like the rest.
  if ((path == "/api/ping" || path == "/api/health") && method != "POST") return 0;
  for (const auto& l : kLimits)
    if (path.rfind(l.prefix, 0) == 0) return l.per_window;
  return kDefaultApiLimit;
}

bool RateLimiter::allow(const std::string& client, std::string_view method, std::string_view path,
                        double now) {
  int limit = limit_for(method, path);
  if (limit == 0) return true;
  const Limit* page = page_limit(path);
  Key key{client, page                          ? std::string(page->prefix)
                  : path.rfind("/api/", 0) == 0 ? second_segment(path)
                                                : std::string(kOtherPathsBucket)};
  std::optional<int> shared;
  if (shared_count_) shared = shared_count_(key.first, key.second, kWindowSeconds);
  bool here = allow_here(std::move(key), limit, now);
  return shared ? *shared <= limit : here;
}

bool RateLimiter::allow_here(Key key, int limit, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, fresh] = buckets_.try_emplace(key);
  Bucket& bucket = it->second;
  if (fresh) {
    use_order_.push_front(std::move(key));
  } else {
    use_order_.splice(use_order_.begin(), use_order_, bucket.use);
  }
  bucket.use = use_order_.begin();
  while (!bucket.times.empty() && now - bucket.times.front() > kWindowSeconds)
    bucket.times.pop_front();
  if (bucket.times.size() >= static_cast<size_t>(limit)) return false;
  bucket.times.push_back(now);
  while (buckets_.size() > kMaxKeys) {
    buckets_.erase(use_order_.back());
    use_order_.pop_back();
  }
  return true;
}

size_t RateLimiter::bucket_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buckets_.size();
}

}  // namespace fennix::http
