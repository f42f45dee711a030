// The one seam through which the program reads the wall clock and sleeps, so that tests can
// run pauses, back-off waits and time windows without waiting for real. clock() and set_clock()
// are safe to call from any thread; an installed clock must be thread-safe itself.
#pragma once

#include <ctime>
#include <memory>

namespace fennix {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t now() const;   // seconds since the epoch
  virtual double monotonic() const;  // seconds from an arbitrary origin, never goes back
  virtual void sleep(double seconds) const;
};

// The process-wide clock (the real one unless a test installed another).
const Clock& clock();
// Installs a clock for the rest of the process (tests); nullptr restores the real clock.
// REQUIRES: the clock outlives its use.
void set_clock(const Clock* c);

}  // namespace fennix
