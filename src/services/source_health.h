// The health check of every outside dependency and its record: a run asks every dependency at
// once and stores one row per probe; the listing joins the dependencies with their stored rows.
// One run at a time. A run ends within its bound: a probe still going then counts as `timeout`
// and its thread is left to end on its own (every request it makes is cut to the bound), its
// answer dropped. Safe from any thread; destruction waits for a background run.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "util/json.h"

namespace fennix {

class Store;

namespace services {

class SourceHealth {
 public:
  inline static constexpr double kBound = 30;          // seconds for a whole run
  inline static constexpr double kDailyEvery = 86400;  // seconds between two daily checks

  explicit SourceHealth(Store& store, double bound = kBound);
  ~SourceHealth();
  SourceHealth(const SourceHealth&) = delete;
  SourceHealth& operator=(const SourceHealth&) = delete;

  // Starts a run on a background thread unless one is going; true when it started one. A run
  // the user starts (`with_notify`) also sends the test notification.
  bool start(bool with_notify);
  // A run on the calling thread, without the notification; false when another run was going.
  bool run();
  // Runs when no check has been stored in the last kDailyEvery seconds; true when it ran.
  bool run_daily();
  bool running() const { return running_; }

  // {ok, running, sources}: per dependency id, name, kind, state ("" before its first check),
  // detail, latency_ms, items, checked_at, last_ok_at and history (newest first).
  Json listing() const;

 private:
  void check(bool with_notify);

  Store& store_;
  double bound_;
  std::atomic<bool> running_{false};
  std::mutex thread_mutex_;  // guards thread_
  std::thread thread_;
};

}  // namespace services
}  // namespace fennix
