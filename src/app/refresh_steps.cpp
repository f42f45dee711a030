/*
 * Builds the refresh loop's job list and decides whether an automatic scan may start. The steps
 * share one gate: the first begins a round on it, and those wrapped in daily_work run only while
 * it is open, so that step must stay first. The local model, the scan and the backup run whatever
 * the gate says.
 */
#include "app/refresh_steps.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "analysis/templates.h"
#include "app/fennix_app.h"
#include "collect/collectors.h"
#include "collect/hotspots.h"
#include "daily/daily.h"
#include "daily/oppsgen.h"
#include "platform/platform.h"
#include "scan/scan_manager.h"
#include "services/backup.h"
#include "services/source_health.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::app {
namespace {

constexpr int kRefreshScanLimit = 25;
constexpr double kRefreshScanEvery = 6 * 3600;
constexpr int kLiveCards = 6;

}  // namespace

using services::DailyWorkGate;
using services::Step;

bool start_refresh_scan(FennixApp& app) {
  Json settings = app.store->get_settings();
  if (json::str(settings, "auto_scan") != "1") return false;
  if (json::boolean(app.scan->status(), "running")) return false;
  // A time that does not parse skips this check. One second short of 6 hours still blocks; exactly
  // 6 hours passes.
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
  // The result comes from start() itself, since the running check above may be outdated by now.
  return json::boolean(app.scan->start(job), "ok");
}

std::vector<Step> refresh_steps(FennixApp& app) {
  // The steps outlive this call, so each holds a share of the gate; `app` is held by reference and
  // must outlive them.
  auto gate = std::make_shared<DailyWorkGate>(*app.store);
  auto daily_work = [gate](std::function<void()> work) {
    return [gate, work = std::move(work)] {
      // The gate is asked when the step runs, not when the list is built.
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
         std::string result =
             backup::auto_backup(*app.store, app.backup_folders(), platform::desktop_dir());
         if (result.rfind("failed: ", 0) == 0) say("[backup] " + result);
       }},
      {"机会卡", daily_work([&app] {
         oppsgen::generate(*app.store, app.store->get_settings(), kLiveCards, true,
                           app.enabled_model(), "每 6 小时自动刷新");
       })},
      {"今日结论", daily_work([&app] {
         daily::build_daily(*app.store, app.store->get_settings(), app.daily_path.string(), true);
       })},
      {"来源体检", daily_work([&app] { app.health->run_daily(); })},
  };
}

}  // namespace fennix::app
