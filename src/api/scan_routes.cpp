#include "api/scan_routes.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/handler.h"
#include "api/request_fields.h"
#include "app/fennix_app.h"
#include "scan/scan_history.h"
#include "scan/scan_manager.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::api {
namespace {

constexpr int kHistoryShown = 10;
// Keywords are stored with the scan and shown in its log; a few dozen topics fit easily.
constexpr size_t kMaxKeywordsLength = 1000;

bool sees_everything(Handler& h) { return !h.app().site_mode || h.is_owner(); }

}  // namespace

Json status_for_visitor(const Json& state, std::string_view caller, int position) {
  const std::string token = json::str(state, "token");
  if (!caller.empty() && token == caller) return state;
  const bool running = json::boolean(state, "running");
  Json out = Json::object();
  out["running"] = running;
  if (running && position > 0) {
    out["queued"] = true;
    out["position"] = position;
  } else {
    out["other"] = true;
  }
  out["added"] = 0;
  out["errors"] = Json::array();
  out["log"] = Json::array();
  out["progress"] = Json::array();
  out["eta_seconds"] = 0;
  for (const char* field : {"scan_id", "current", "started_at", "finished_at"}) out[field] = "";
  return out;
}

void route_scan(Handler& h, ScanManager& scans) {
  const Json& body = h._body();
  ScanJob job;
  job.sources = fields::text_list(body, "sources");
  // A list or an object is refused as a limit; an empty one stands for it (never a copy).
  if (const Json& limit = json::member(body, "limit"); !limit.is_null())
    job.limit = limit.is_primitive() ? limit : Json::object();
  job.keywords = json::str(body, "keywords");
  if (size_t length = text::length(job.keywords); length > kMaxKeywordsLength) {
    h._error(fmt::format("关键词太长（{} 个字符），最多 {} 个字符；请精简后再开始扫描", length,
                         kMaxKeywordsLength));
    return;
  }
  job.window = json::str(body, "window", "auto");
  job.mode = json::str(body, "mode", "auto");
  job.persist = sees_everything(h);
  job.token = h.visitor_token("");
  Json result = scans.start(job);
  if (json::boolean(result, "ok"))
    h.app().log_event("scan_start", job.keywords.empty() ? job.mode : job.keywords,
                      h.visitor_token());
  h._json(result);
}

void route_scan_status(Handler& h, const ScanManager& scans) {
  Json state = scans.status();
  if (sees_everything(h)) {
    h._json(state);
    return;
  }
  std::string caller = h.visitor_token("");
  h._json(status_for_visitor(state, caller, scans.queue_position(caller)));
}

void route_scan_latest(Handler& h) {
  Json scan = nullptr;
  Json signals = Json::array();
  if (sees_everything(h)) {
    try {
      scan = h.app().store->latest_scan();
      if (!scan.is_null()) signals = h.app().store->signals_by_scan(json::str(scan, "id"));
    } catch (const std::exception& e) {
      h._error(fmt::format("读取最近一次扫描失败：{}", e.what()), 500);
      return;
    }
  }
  const size_t count = signals.size();
  Json out = {{"ok", true}, {"scan", scan}, {"signals", std::move(signals)}};
  out["count"] = count;
  h._json(out);
}

void route_scan_history(Handler& h) {
  try {
    Json items = scan::history(*h.app().store, h.visitor_token("local"), kHistoryShown);
    h._json({{"ok", true}, {"items", std::move(items)}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

}  // namespace fennix::api
