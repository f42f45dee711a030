/*
 * Decides from a counter and the caller's clock whether a lock holds, and builds the keys that
 * tell the two kinds of counter apart.
 */
#include "site/login_lock.h"

#include "util/text.h"

namespace fennix::site::lock {

int minutes_left(const Counter& c, std::time_t now) {
  if (c.locked_until <= now) return 0;
  // Adding 59 rounds up: 600 seconds give 659 / 60 = 10, and 1 second gives 1.
  return static_cast<int>((c.locked_until - now + 59) / 60);
}

AfterFailure after_failure(Counter c, std::time_t now, int limit, int memory) {
  bool lock_ended = c.locked_until != 0 && c.locked_until <= now;
  bool forgotten = memory > 0 && c.last_failure != 0 && now - c.last_failure > memory;
  if (lock_ended || forgotten) c = {};
  c.last_failure = now;
  if (++c.attempts < limit) return {c, false};
  // Attempts go back to 0 here; from now on the end time alone marks the lock.
  return {{0, now + kLockSeconds, now}, true};
}

std::string key_prefix(std::string_view username) {
  return text::ascii_lower(text::trim(username)) + "|";
}

std::string pair_key(std::string_view username, std::string_view address) {
  return text::cut(key_prefix(username) + std::string(address), 200);
}

std::string name_key(std::string_view username) {
  return text::cut(key_prefix(username) + "*", 200);
}

}  // namespace fennix::site::lock
