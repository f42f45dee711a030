/*
 * Runs recurring work on background threads. A Periodic waits on the process clock, calls its job
 * and sets the next deadline once the job returns; BackgroundServices owns one for the refresh
 * steps and, if asked, one for the watcher. The steps of a round share a DailyWorkGate: the first
 * step decides it and the daily-work steps consult it, so that step must stay in front. Exceptions
 * are caught around each step, which lets the later ones run.
 */
#include "server/background.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ai/llm.h"
#include "analysis/templates.h"
#include "collect/collectors.h"
#include "collect/hotspots.h"
#include "daily/daily.h"
#include "daily/oppsgen.h"
#include "scan/scan_manager.h"
#include "server/backup.h"
#include "server/fennix_app.h"
#include "server/platform.h"
#include "server/source_health.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::server {
namespace {

// How often a wait looks at the process clock: a manual clock in a test moves the loop
// within this much real time.
constexpr double kWaitSlice = 0.2;
constexpr int kRefreshScanLimit = 25;
// In seconds, to compare with std::difftime.
constexpr double kRefreshScanEvery = 6 * 3600;
constexpr int kLiveCards = 6;

}  // namespace

Periodic::Periodic(std::function<void()> job, double first_delay, double period)
    : job_(std::move(job)) {
  // The first deadline is taken here, not on the new thread, so it counts from construction.
  double first = clock().monotonic() + first_delay;
  // The thread starts after job_ is set, and thread_ is the last member declared, so the mutex,
  // condition and flag it uses already exist.
  thread_ = std::thread([this, first, period] {
    // The period counts from the end of a job, so runs never overlap: a ten-minute job with a
    // six-hour period starts again 6 h 10 min after its last start. The job must not let an
    // exception escape, since that would terminate the process.
    for (double until = first; wait_until(until); until = clock().monotonic() + period) job_();
  });
}

Periodic::~Periodic() {
  {
    // Setting the flag under the mutex keeps the waiter from testing it, missing the notification
    // and sleeping on. The join then waits for a job in progress to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Periodic::wait_until(double until) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Recomputed on each pass, so early wake-ups do no harm: with 100 s left it sleeps 0.2 s, with
    // 0.05 s left just that.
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

bool start_refresh_scan(FennixApp& app) {
  Json settings = app.store->get_settings();
  if (json::str(settings, "auto_scan") != "1") return false;
  if (json::boolean(app.scan->status(), "running")) return false;
  // A last_scan that does not parse counts as due. One from five hours ago gives 18000, below
  // 21600, and no scan starts.
  if (auto last = timefmt::parse_local(json::str(settings, "last_scan"));
      last && std::difftime(clock().now(), *last) < kRefreshScanEvery)
    return false;
  if (app.store->scans(1).empty()) return false;
  ScanJob job;
  for (const auto& source : collectors::SOURCES)
    if (source.on_by_default) job.sources.emplace_back(source.id);
  job.limit = kRefreshScanLimit;
  job.keywords = text::join(templates::keywords(json::str(settings, "fennix_template")), ", ");
  job.window = "auto";
  job.mode = "auto";
  return json::boolean(app.scan->start(job), "ok");
}

DailyWorkGate::DailyWorkGate(const Store& store) : store_(store) {
  try {
    had_scan_at_start_ = store_.has_finished_scan();
  } catch (const std::exception& e) {
    say(std::string("[refresh] 读取扫描记录失败：") + e.what());
  }
}

void DailyWorkGate::begin_round() {
  // Closed before the store is read, so a read that throws leaves the daily work off for this
  // round.
  open_ = false;
  bool first = std::exchange(first_round_, false);
  // A first scan that finishes between program start and the first round therefore opens the gate
  // only in the second round.
  open_ = first ? had_scan_at_start_ : store_.has_finished_scan();
  if (!open_)
    say("[refresh] 资料库里还只有示例数据："
        "热点、机会卡和今日结论等完成第一次扫描后再刷新");
}

std::vector<Step> refresh_steps(FennixApp& app) {
  // Shared ownership keeps the gate alive for as long as any copied step refers to it.
  auto gate = std::make_shared<DailyWorkGate>(*app.store);
  auto daily_work = [gate](std::function<void()> work) {
    return [gate, work = std::move(work)] {
      // Asked when the step runs, not when the list is built, so it follows the current round's
      // decision.
      if (gate->open()) work();
    };
  };
  return {
      {"资料检查", [gate] { gate->begin_round(); }},
      {"本地模型", [&app] { app._ensure_local_llm(); }},
      {"热点", daily_work([] { hotspots::collect(true); })},
      {"自动扫描", [&app] { start_refresh_scan(app); }},
      {"每日备份",
       [&app] {
         // auto_backup reports failure in its return text instead of throwing, so run_steps would
         // not log it; the prefix is checked here.
         std::string result = backup::auto_backup(app, platform::desktop_dir());
         if (result.rfind("failed: ", 0) == 0) say("[backup] " + result);
       }},
      {"机会卡", daily_work([&app] {
         oppsgen::generate(*app.store, app.store->get_settings(), kLiveCards, true,
                           llm::enabled() ? app.model : ModelFn());
       })},
      {"今日结论", daily_work([&app] {
         daily::build_daily(*app.store, app.store->get_settings(), app.daily_path.string(), true);
       })},
      {"来源体检", daily_work([&app] { app.health->run_daily(); })},
  };
}

BackgroundServices::BackgroundServices(std::vector<Step> steps, std::function<void()> watch) {
  refresh_ = std::make_unique<Periodic>([steps = std::move(steps)] { run_steps(steps); },
                                        kFirstRefresh, kRefreshPeriod);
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
}

}  // namespace fennix::server
