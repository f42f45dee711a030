// Results computed from the library, kept under a key that names the library version they were
// computed from, the newest few at a time. Safe from any thread: callers asking for a key that is
// being computed wait for that one computation instead of starting their own.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace fennix {

template <typename T>
class VersionedCache {
 public:
  explicit VersionedCache(size_t kept) : kept_(kept) {}

  // The result kept under `key`, or the one `make` computes now (and keeps).
  std::shared_ptr<const T> get(const std::string& key, const std::function<T()>& make) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    auto made = std::make_shared<const T>(make());
    entries_.emplace_front(key, made);
    if (entries_.size() > kept_) entries_.pop_back();
    return made;
  }

 private:
  const size_t kept_;
  std::mutex lock_;
  std::list<std::pair<std::string, std::shared_ptr<const T>>> entries_;  // newest use first
};

}  // namespace fennix
