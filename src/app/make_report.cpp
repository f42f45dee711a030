// Report writing for the application: gathers the report data from the store and records the
// files written; and the caller's focus report.
#include "analysis/insights.h"
#include "app/fennix_app.h"
#include "daily/trends.h"
#include "report/focus_report.h"
#include "report/report.h"
#include "report/report_data.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"

namespace fennix {

Json FennixApp::make_report(bool external) {
  report::ReportData data;
  data.signals = store->signals();
  data.opps = report::rank_cards(store->listed_cards());
  data.meta = store->meta();
  data.stats = store->stats();
  data.brand = report::brand_of(store->get_settings());
  Json scan = store->latest_scan();
  if (scan.is_object()) {
    data.latest_scan = scan;
    data.latest_signals = store->signals_by_scan(json::str(scan, "id"));
  }
  data.candidates =
      insights::new_candidates(data.latest_signals.empty() ? data.signals : data.latest_signals);
  for (const trends::Series& s : trends::of_library(*store).cards)
    data.trends[s.id] = {std::string(trends::label(s.state)), {s.counts.begin(), s.counts.end()}};
  data.now = clock().now();

  Json files = report::generate(data, report_dir, external);
  Json out = Json::object();
  for (const char* format : {"md", "html", "xlsx"}) out[format] = json::str(files, format);
  // One row per report: its HTML file; the other files sit beside it under the same name.
  std::string html = json::str(files, "html");
  store->add_report(std::filesystem::path(html).filename().string(), html);
  return out;
}

Json FennixApp::make_focus_report(const Json& posted, std::string_view token) {
  Json stored;
  try {
    stored = store->focus_items(token, report::kStoredFocusItems);
  } catch (const std::exception& e) {
    say(std::string("读取关注记录失败（报告只含本次内容）：") + e.what());
  }
  Json today = daily_conclusion ? daily_conclusion() : Json::object();
  report::FocusFiles files = report::write_focus_report(
      report_dir, report::merge_focus(posted, stored), today, clock().now());
  return {{"md", files.md.string()}, {"html", files.html.string()}};
}

}  // namespace fennix
