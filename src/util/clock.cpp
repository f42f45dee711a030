/*
 * Serves wall time, steady time and sleep from the standard library, through whichever clock is
 * installed or a static real one when the pointer is null.
 */
#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fennix {
namespace {

std::atomic<const Clock*> installed{nullptr};

}  // namespace

std::time_t Clock::now() const { return std::time(nullptr); }

double Clock::monotonic() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Clock::sleep(double seconds) const {
  // Zero or a negative pause returns at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const Clock& clock() {
  static const Clock real;
  // Pairs with the release store in set_clock, so a thread that sees the pointer also sees the
  // finished clock behind it.
  const Clock* c = installed.load(std::memory_order_acquire);
  return c ? *c : real;
}

void set_clock(const Clock* c) { installed.store(c, std::memory_order_release); }

}  // namespace fennix
