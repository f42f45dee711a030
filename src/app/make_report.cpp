// Report writing for the application: gathers the report data from the store and records the
// files written; and the caller's focus report.
#include <algorithm>
#include <set>
#include <vector>

#include "analysis/insights.h"
#include "app/fennix_app.h"
#include "daily/gaps.h"
#include "daily/trends.h"
#include "report/focus_report.h"
#include "report/report.h"
#include "report/report_data.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/json_text.h"
#include "util/leftovers.h"

namespace fennix {

namespace {

// The latest scan's signals and the best `top` of the library, each once, in listing order.
Json scan_and_top(const Store& store, const Json& latest, size_t top) {
  std::vector<Json> out;
  std::set<std::string> ids;
  // The best of the library go in first and their ids are noted, so the scan's copy of a signal
  // already listed is dropped below.
  for (const ListedSignal& sig : store.signal_page({}, 0, top).signals) {
    Json record = *json::parse(sig.json);
    ids.insert(json::str(record, "id"));
    out.push_back(std::move(record));
  }
  // insert().second is false for an id already noted: with a and b from the library and b and c
  // from the scan, only c is appended.
  for (const Json& sig : latest)
    if (ids.insert(json::str(sig, "id")).second) out.push_back(sig);
  // The scan's signals were appended at the end, so the merged list needs ordering again: higher
  // score first, then the later date. Full ties keep the library's entries ahead.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    const long long sa = json::integer(a, "signal_score"), sb = json::integer(b, "signal_score");
    return sa != sb ? sa > sb : json::str(a, "date") > json::str(b, "date");
  });
  return Json(out);
}

}  // namespace

Json FennixApp::make_report(bool external, ReportScope scope) {
  report::ReportData data;
  data.opps = report::rank_cards(store->listed_cards());
  gaps::mark_gaps(data.opps, *gaps::of_library(*store));
  data.meta = store->meta();
  data.stats = store->stats();
  data.brand = report::brand_of(store->get_settings());
  Json scan = store->latest_scan();
  // Without a scan on record latest_signals stays empty, and a latest_scan report then holds only
  // the library's top signals. This block must run before the signals and candidates are chosen,
  // as both read latest_signals.
  if (scan.is_object()) {
    data.latest_scan = scan;
    data.latest_signals = store->signals_by_scan(json::str(scan, "id"));
  }
  data.signals = scope == ReportScope::library
                     ? store->signals()
                     : scan_and_top(*store, data.latest_signals, kScanReportTop);
  // Candidates come from the latest scan when it has signals, otherwise from whatever the report
  // lists.
  data.candidates =
      insights::new_candidates(data.latest_signals.empty() ? data.signals : data.latest_signals);
  for (const trends::Series& s : trends::of_library(*store).cards)
    data.trends[s.id] = {std::string(trends::label(s.state)), {s.counts.begin(), s.counts.end()}};
  data.now = clock().now();

  // The files are written before the report is recorded, so a throw here leaves no row pointing at
  // a missing file.
  Json files = report::generate(data, report_dir, external);
  Json out = Json::object();
  for (const char* format : {"md", "html", "xlsx"}) out[format] = json::str(files, format);
  // One row per report: its HTML file; the other files sit beside it under the same name.
  std::string html = json::str(files, "html");
  store->add_report(std::filesystem::path(html).filename().string(), html);
  return out;
}

Json FennixApp::make_focus_report(const Json& posted, std::string_view token,
                                  const std::filesystem::path& dir) {
  Json stored;
  try {
    // A failed read leaves `stored` null, and the report is still written from the posted items.
    stored = store->focus_items(token, report::kStoredFocusItems);
  } catch (const std::exception& e) {
    say(std::string("读取关注记录失败（报告只含本次内容）：") + e.what());
  }
  // Calling an empty std::function would throw, so until the conclusion is wired in the report
  // gets an empty object.
  Json today = daily_conclusion ? daily_conclusion() : Json::object();
  report::FocusFiles files =
      report::write_focus_report(dir, report::merge_focus(posted, stored), today, clock().now());
  return {{"md", files.md.string()}, {"html", files.html.string()}};
}

void FennixApp::remove_report_leftovers() const {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders{report_dir, export_dir};
  // With the error code, a missing visitors folder gives an empty iteration instead of an
  // exception.
  std::error_code ec;
  for (const auto& visitor : fs::directory_iterator(data_dir / "visitors", ec))
    if (visitor.is_directory(ec)) folders.push_back(visitor.path());
  for (const fs::path& folder : folders)
    leftovers::remove(folder, report::is_temporary_name, !site_mode, "[report]");
}

std::filesystem::path FennixApp::visitor_dir(std::string_view token) const {
  return data_dir / "visitors" / std::string(token.substr(0, 32));
}

}  // namespace fennix
