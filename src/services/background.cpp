#include "services/background.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"

namespace fennix::services {
namespace {

// How often a wait looks at the process clock: a manual clock in a test moves the loop
// within this much real time.
constexpr double kWaitSlice = 0.2;

}  // namespace

Periodic::Periodic(std::function<void()> job, double first_delay, double period)
    : job_(std::move(job)) {
  // The first deadline is taken here, not on the new thread, so it counts from construction.
  double first = clock().monotonic() + first_delay;
  thread_ = std::thread([this, first, period] {
    for (double until = first; wait_until(until); until = clock().monotonic() + period) job_();
  });
}

Periodic::~Periodic() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Periodic::wait_until(double until) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    double left = until - clock().monotonic();
    if (left <= 0) return true;
    wake_.wait_for(lock, std::chrono::duration<double>(std::min(left, kWaitSlice)));
  }
  return false;
}

void run_steps(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    try {
      step.run();
    } catch (const std::exception& e) {
      say("[refresh] " + step.name + " 失败：" + e.what());
    }
  }
}

DailyWorkGate::DailyWorkGate(const Store& store) : store_(store) {
  try {
    had_scan_at_start_ = store_.has_finished_scan();
  } catch (const std::exception& e) {
    say(std::string("[refresh] 读取扫描记录失败：") + e.what());
  }
}

void DailyWorkGate::begin_round() {
  open_ = false;
  bool first = std::exchange(first_round_, false);
  open_ = first ? had_scan_at_start_ : store_.has_finished_scan();
  if (!open_)
    say("[refresh] 资料库里还只有示例数据："
        "热点、机会卡和今日结论等完成第一次扫描后再刷新");
}

namespace {

// Whether this process leads now; a failure to tell is said and counts as not leading.
bool leading(const std::function<bool()>& leads) {
  try {
    return leads();
  } catch (const std::exception& e) {
    say(std::string("[refresh] 无法确认本进程是否负责后台工作：") + e.what());
    return false;
  }
}

}  // namespace

BackgroundServices::BackgroundServices(std::vector<Step> steps, std::function<void()> watch,
                                       std::function<void()> deliver, std::function<bool()> leads) {
  if (leads) {
    // next_round < 0: not leading, the first round as leader is due at once.
    refresh_ = std::make_unique<Periodic>(
        [steps = std::move(steps), leads, next_round = -1.0]() mutable {
          if (!leading(leads)) {
            next_round = -1;
            return;
          }
          if (next_round >= 0 && clock().monotonic() < next_round) return;
          next_round = clock().monotonic() + kRefreshPeriod;
          run_steps(steps);
        },
        kFirstRefresh, kLeaderCheck);
  } else {
    refresh_ = std::make_unique<Periodic>([steps = std::move(steps)] { run_steps(steps); },
                                          kFirstRefresh, kRefreshPeriod);
  }
  if (watch) {
    watcher_ = std::make_unique<Periodic>(
        [watch = std::move(watch)] {
          try {
            watch();
          } catch (const std::exception&) {
            // The watcher only asks for a start; the next round asks again.
          }
        },
        kWatchPeriod, kWatchPeriod);
  }
  if (deliver)
    delivery_ = std::make_unique<Periodic>(
        [deliver = std::move(deliver), leads = std::move(leads)] {
          if (!leads || leading(leads)) deliver();
        },
        kFirstDelivery, kDeliveryPeriod);
}

}  // namespace fennix::services
