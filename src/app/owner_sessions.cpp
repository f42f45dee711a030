/*
 * Opens and checks owner sessions: open() returns a random id and stores its hash, and holds()
 * hashes the id it is given and compares.
 */
#include "app/owner_sessions.h"

#include <algorithm>

#include "util/hash.h"

namespace fennix {

std::string OwnerSessions::open() {
  std::string id = hash::random_hex(32);
  std::lock_guard<std::mutex> lock(mu_);
  hashes_.push_back(hash::sha256_hex(id));
  // New hashes join at the back, so the 65th session drops the oldest.
  if (hashes_.size() > kMaxSessions) hashes_.pop_front();
  return id;
}

bool OwnerSessions::holds(std::string_view id) const {
  if (id.empty()) return false;
  const std::string digest = hash::sha256_hex(id);
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(hashes_.begin(), hashes_.end(),
                     [&](const std::string& h) { return hash::same(h, digest); });
}

}  // namespace fennix
