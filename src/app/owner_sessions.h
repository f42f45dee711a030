// The site owner's signed-in browsers: opening the owner preview address gives a browser a
// session id for its fennix_owner cookie, so the owner key itself never sits in a cookie (or in
// whatever a browser or a proxy keeps of one). Only hashes are kept, in memory: a restart signs
// the owner out, as a new generated key already did. The newest kMaxSessions are kept.
// Safe for concurrent use.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace fennix {

class OwnerSessions {
 public:
  static constexpr size_t kMaxSessions = 64;

  // A new session; its id.
  std::string open();
  // Whether `id` is a session opened by this process and not yet pushed out by newer ones.
  bool holds(std::string_view id) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> hashes_;  // newest last; GUARDED_BY(mu_)
};

}  // namespace fennix
