#include <malloc.h>

#include <atomic>
#include <chrono>

#include "platform/platform.h"

namespace fennix::platform {
namespace {

// Enough for the connection threads of a busy hour to share without waiting on one another.
constexpr int kArenas = 8;
// Trimming walks the heap, so it runs at most this often however many requests end.
constexpr auto kTrimEvery = std::chrono::seconds(2);

}  // namespace

void bound_allocator_arenas() { mallopt(M_ARENA_MAX, kArenas); }

void return_free_memory() {
  static std::atomic<long long> next{0};
  const long long now = std::chrono::steady_clock::now().time_since_epoch().count();
  long long due = next.load();
  if (now < due) return;
  if (!next.compare_exchange_strong(due,
                                    now + std::chrono::steady_clock::duration(kTrimEvery).count()))
    return;  // another thread trims now
  malloc_trim(0);
}

}  // namespace fennix::platform
