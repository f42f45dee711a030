// A clock for tests: the wall clock stands at a fixed local time (2024-09-15 12:00) and moves
// only through advance(); sleeping moves the monotonic clock without waiting. It is the
// process clock for the life of the object.
#pragma once

#include <atomic>
#include <ctime>

#include "util/clock.h"

namespace fennix::testing {

class ManualClock : public Clock {
 public:
  ManualClock() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    now_ = std::mktime(&tm);
    set_clock(this);
  }
  ~ManualClock() override { set_clock(nullptr); }

  std::time_t now() const override { return now_.load(); }
  double monotonic() const override { return mono_.load(); }
  void sleep(double seconds) const override { add(mono_, seconds); }
  void advance(double seconds) {
    now_ += static_cast<std::time_t>(seconds);
    add(mono_, seconds);
  }

 private:
  static void add(std::atomic<double>& a, double d) {
    for (double v = a.load(); !a.compare_exchange_weak(v, v + d);) {
    }
  }
  std::atomic<std::time_t> now_{0};
  mutable std::atomic<double> mono_{0};
};

}  // namespace fennix::testing
