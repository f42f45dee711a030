// The work that runs without the user asking: the refresh loop (6 s after start, then every
// 6 hours: the automatic scan when due, the daily backup, the daily-work steps and, once a
// day, the source health check) and the
// local-model watcher (every 60 s). Each job runs on its own thread; a failing step is logged
// once and never stops the others or the loop. Waiting follows the process clock, so tests
// move the loops with a manual clock. Destruction stops both threads and waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennix {

class Store;

namespace services {

// A job run first after `first_delay` seconds and then every `period` seconds of the process
// clock, until destroyed.
class Periodic {
 public:
  Periodic(std::function<void()> job, double first_delay, double period);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

 private:
  // Waits until the process clock's monotonic time reaches `until`; false when stopped first.
  bool wait_until(double until);

  std::function<void()> job_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Step {
  std::string name;
  std::function<void()> run;
};

// Runs the steps in order; an exception ends only its own step and is logged with its name.
void run_steps(const std::vector<Step>& steps);

// Whether a round of the refresh loop does the daily work (hot topics, live cards, the daily
// conclusion, the source health check). That work reaches outside services and replaces the cards
// the first screen lists, so it waits for real data: a finished scan. The first round, 6 s after
// start, goes by what the library held when the program started, so a run that began with the
// sample data keeps them however soon a scan ends; later rounds look at the library as it is then.
// Thread-safety: begin_round() from the loop's thread only; open() from any thread.
class DailyWorkGate {
 public:
  explicit DailyWorkGate(const Store& store);

  // Decides for the round that begins; closed when the library cannot be read (throws then).
  void begin_round();
  bool open() const { return open_; }

 private:
  const Store& store_;
  bool first_round_ = true;
  bool had_scan_at_start_ = false;
  std::atomic<bool> open_{false};
};

class BackgroundServices {
 public:
  inline static constexpr double kFirstRefresh = 6;
  inline static constexpr double kRefreshPeriod = 21600;
  inline static constexpr double kWatchPeriod = 60;
  // An instant alert goes out within this long of its match, well inside a minute.
  inline static constexpr double kDeliveryPeriod = 20;
  inline static constexpr double kFirstDelivery = 2;
  // How often a process that shares its database with others asks whether it leads.
  inline static constexpr double kLeaderCheck = 20;

  // Starts the refresh loop over `steps` and, for each that is set, the model watcher and the
  // alert delivery. With `leads` (several processes on one database), the loop's rounds and the
  // deliveries run only while it says this process leads; one that comes to lead runs a round
  // within kLeaderCheck seconds, then keeps the period.
  BackgroundServices(std::vector<Step> steps, std::function<void()> watch,
                     std::function<void()> deliver = {}, std::function<bool()> leads = {});

 private:
  std::unique_ptr<Periodic> refresh_;
  std::unique_ptr<Periodic> watcher_;
  std::unique_ptr<Periodic> delivery_;
};

}  // namespace services
}  // namespace fennix
