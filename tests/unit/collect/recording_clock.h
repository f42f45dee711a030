// A clock for collector tests: the wall clock stands at a fixed local time and sleeping only
// records the requested pause (and moves the monotonic clock on), so pacing can be asserted
// without waiting. Installed for the life of the object.
#pragma once

#include <ctime>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace fennix::testing {

// The Unix time of a local wall-clock time.
inline std::time_t local_time(int year, int month, int day, int hour = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class RecordingClock : public Clock {
 public:
  // Local wall-clock time of the fixed "now".
  explicit RecordingClock(int year = 2024, int month = 9, int day = 15, int hour = 12)
      : now_(local_time(year, month, day, hour)) {
    set_clock(this);
  }
  ~RecordingClock() override { set_clock(nullptr); }
  RecordingClock(const RecordingClock&) = delete;
  RecordingClock& operator=(const RecordingClock&) = delete;

  std::time_t now() const override { return now_; }
  double monotonic() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
  }
  void sleep(double seconds) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(seconds);
    slept_ += seconds;
  }

  std::vector<double> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::time_t now_;
  mutable std::mutex mutex_;
  mutable std::vector<double> sleeps_;
  mutable double slept_ = 0;
};

}  // namespace fennix::testing
