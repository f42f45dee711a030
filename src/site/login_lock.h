// The rule of the login lock-out: five failures in a row lock a (user name, address) pair for
// ten minutes, and twenty within an hour of each other lock the user name itself, whatever the
// address, so that guessing spread over many addresses meets a limit too. The first failure
// after a lock starts a new count. Pure functions; the counters live in the table
// login_attempts.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace fennix::site::lock {

inline constexpr int kPairLimit = 5;
inline constexpr int kNameLimit = 20;
inline constexpr int kLockSeconds = 600;
inline constexpr int kNameMemorySeconds = 3600;

struct Counter {
  int attempts = 0;
  std::time_t locked_until = 0;  // 0: no lock
  std::time_t last_failure = 0;  // 0: none
};

// The minutes left, rounded up, while the lock holds at `now` (so a fresh lock says 10), else
// 0.
int minutes_left(const Counter& c, std::time_t now);
// The counter after one more failure at `now`, given the limit of its kind; `locked` is set
// when this failure started the lock. With `memory` (seconds), a count whose last failure is
// older than that starts again.
struct AfterFailure {
  Counter counter;
  bool locked = false;
};
AfterFailure after_failure(Counter c, std::time_t now, int limit, int memory = 0);

// The keys of the two counters: the lower-cased user name with the address (cut to 200
// characters), and with "*", which no address can be.
std::string pair_key(std::string_view username, std::string_view address);
std::string name_key(std::string_view username);
// What every key of the user name starts with.
std::string key_prefix(std::string_view username);

}  // namespace fennix::site::lock
