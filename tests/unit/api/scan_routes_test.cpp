// The scan routes through a real Handler: starting a scan, polling its progress, the newest
// scan with its report, and what site visitors may see of scans that are not theirs.
#include "api/scan_routes.h"

#include <gtest/gtest.h>

#include "scan/scan_manager.h"
#include "store/connection.h"
#include "store/token_key.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "unit/collect/recording_clock.h"
#include "unit/scan/fake_sources.h"

namespace fennix::api {
namespace {

namespace fs = std::filesystem;
using testing::demand_signals;
using testing::eventually;
using testing::log_messages;

// Two distinct visitors' raw tokens. They travel only in the cookie; scan status and the event log
// are compared with store::token_key() of them instead.
constexpr const char* kVisitorA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kVisitorB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Swaps the harness's scan manager for one whose collecting, web search and report hooks are under
// the test's control, so requests pass through the real Handler and ScanManager while the signals
// come from scripted sources.
class ScanRoutesTest : public HandlerTest {
 protected:
  explicit ScanRoutesTest(bool site_mode = false) : HandlerTest({}, site_mode) {
    ScanHooks hooks;
    // The hook comes from sources_, a member of this fixture, so the manager must not outlive the
    // fixture's members; the destructor sees to that.
    hooks.collect = sources_.hook();
    hooks.search = [](std::string_view, int) { return std::vector<websearch::SearchResult>{}; };
    hooks.write_report = [this] { app_.make_report(); };
    ScanLimits limits;
    limits.source_pause = 0;
    // Destroys the old manager before building its successor. Assigning directly would construct
    // the new one first, leaving two managers on the same store for a moment.
    app_.scan.reset();
    app_.scan = std::make_unique<ScanManager>(*app_.store, app_.report_dir, hooks, limits);
  }
  // The manager sits in app_, which belongs to the base class and would outlive sources_ and the
  // captured this pointer. Dropping it here ends its use of the hooks while everything they reach
  // still exists.
  ~ScanRoutesTest() override {
    app_.scan.reset();
    for (auto& gate : gates_) gate->open();
  }

  // An empty cookie sends no Cookie header at all, which is how a caller without any token is
  // played.
  Answer api(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& cookie = "") {
    HeaderList headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return call(method, path, headers, body);
  }
  static std::string visitor(const char* token) { return std::string("fennix_access=") + token; }
  // Opens a new owner session on each call, so two calls give two sessions rather than one that is
  // reused.
  std::string owner() { return "fennix_owner=" + app_.owner_sessions.open(); }

  // Polled through eventually(). The finish time is required because "not running" alone also fits
  // a manager that has not completed a scan, and the token picks out whose scan is meant: empty
  // for the desktop, a token key for a visitor.
  bool finished(const std::string& token = "") {
    Json st = app_.scan->status();
    return st["token"] == token && !st["running"].get<bool>() &&
           !st["finished_at"].get<std::string>().empty();
  }
  // Reads the table over its own connection, in id order, so tests can compare the events as a
  // sequence.
  Json events() {
    return store::connect(*app_.store)
        .prepare("SELECT token, event, title FROM events ORDER BY id")
        .rows();
  }

  testing::FakeSources sources_;
  // Gates handed out by hold() are kept here so that the destructor can still open them when a
  // failed ASSERT leaves the test early.
  std::vector<std::shared_ptr<testing::Gate>> gates_;
};

// Follows one desktop scan from start to report. The two scripted sources give 2 + 1 signals, and
// that total of 3 has to show up again in the log and in the latest scan.
TEST_F(ScanRoutesTest, KeywordScanIsLoggedStoredConcludedAndReported) {
  sources_.script("hn", {demand_signals("hn", 2), {}, nullptr, "", {}});
  sources_.script("reddit", {demand_signals("reddit", 1), {}, nullptr, "", {}});

  // The unknown source "nope" is dropped without failing the request, so the log below counts two
  // sources, [1/2] and [2/2].
  Answer a = api("POST", "/api/scan",
                 R"({"sources": ["hn", "nope", "reddit"], "keywords": "excel，发票",
                     "mode": "keyword", "window": "30d"})");
  ASSERT_EQ(a.status, 200);
  Json started = a.json();
  ASSERT_TRUE(started["ok"].get<bool>()) << a.body;
  EXPECT_EQ(started["mode"], "keyword");
  EXPECT_EQ(started["window_desc"], "最近 30 天");
  EXPECT_TRUE(started["since"].is_string());
  const std::string id = started["scan_id"];
  // Checked before waiting for the scan, so the start event must already be written when the POST
  // returns. It names the desktop "local", although the scan status has an empty token.
  EXPECT_EQ(events(), Json::parse(R"([{"token": "local", "event": "scan_start",
                                       "title": "excel，发票"}])"));

  ASSERT_TRUE(eventually([&] { return finished(); }));
  Json st = api("GET", "/api/scan/status").json();
  EXPECT_FALSE(st.contains("ok"));
  auto lines = log_messages(st);
  // Gives a line's position as an iterator, so EXPECT_LT checks order. A line that is absent
  // yields end(), which is less than nothing, so the left side of each comparison has to be
  // present.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  EXPECT_EQ(lines[0], "开始扫描（关键词扫描）：Hacker News、Reddit");
  EXPECT_LT(at("[1/2] 正在采集 Hacker News …"), at("  Hacker News：拿到 2 条，新增 2 条"));
  EXPECT_LT(at("  Hacker News：拿到 2 条，新增 2 条"), at("[2/2] 正在采集 Reddit 垂直社区 …"));
  EXPECT_LT(at("扫描结束：共新增 3 条信号（本次新增可在「扫描」页查看）"), at("正在生成扫描结论…"));
  EXPECT_LT(at("扫描结论已生成（下方查看）"), at("已自动生成报告（可在「报告」页打开/分享）"));
  // An absent line would compare as end() and still count as later than the one before it, so its
  // presence needs a check of its own.
  EXPECT_NE(at("已自动生成报告（可在「报告」页打开/分享）"), lines.end());
  EXPECT_FALSE(st["summary"].get<std::string>().empty());

  Json latest = api("GET", "/api/scan/latest").json();
  EXPECT_TRUE(latest["ok"].get<bool>());
  EXPECT_EQ(latest["scan"]["id"], id);
  EXPECT_EQ(latest["scan"]["status"], "done");
  EXPECT_EQ(latest["scan"]["summary"], st["summary"]);
  EXPECT_EQ(latest["count"], 3);
  for (const Json& sig : latest["signals"]) EXPECT_EQ(sig["scan_id"], id);

  // One row for the automatic report: its HTML file, with the other two beside it.
  Json reports = app_.store->reports();
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  fs::path html = json::str(reports[0], "path");
  EXPECT_EQ(html.extension(), ".html");
  EXPECT_EQ(json::str(reports[0], "name"), html.filename().string());
  // replace_extension changes the path it is called on, hence the fresh copy for each format.
  for (const char* ext : {".html", ".md", ".xlsx"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(html).replace_extension(ext))) << ext;

  // Desktop scans carry no token, so the desktop has no history rows.
  EXPECT_EQ(api("GET", "/api/scan/history").json(), Json::parse(R"({"ok": true, "items": []})"));
}

// Covers both halves of the interests feature: saving the choice as settings, then collecting with
// it. Unknown modules are dropped in both, and collecting runs as an ordinary keyword scan.
TEST_F(ScanRoutesTest, InterestsAreStoredAndCollectedAsAKeywordScan) {
  std::string extra(201, 'x');
  Json chosen =
      api("POST", "/api/intel/interests",
          Json{{"modules", {"ai", "nope", "finance"}}, {"extra", extra}, {"auto_scan", false}}
              .dump())
          .json();
  EXPECT_EQ(chosen,
            Json::parse(R"({"ok": true, "selected": ["ai", "finance"], "auto_scan": false})"));
  Json settings = app_.store->get_settings();
  EXPECT_EQ(settings["interests"], "ai,finance");
  // The text is one character over the limit: 201 go in and the first 200 are stored.
  EXPECT_EQ(settings["intel_extra"], extra.substr(0, 200));
  EXPECT_EQ(settings["auto_scan"], "0");
  // A request that leaves the automatic scan out keeps it.
  EXPECT_EQ(api("POST", "/api/intel/interests", R"({"modules": "ai"})").json()["auto_scan"], false);
  // Modules may come as a plain string as well as a list, and the new choice replaces "ai,finance"
  // instead of adding to it.
  EXPECT_EQ(app_.setting("interests"), "ai");

  // The module's nine words come first, then the extra ones. "Notion, notion，发票" is split at both
  // the ASCII and the full-width comma, and the second spelling is dropped as a duplicate
  // regardless of case, leaving two extras and eleven keywords in order.
  const std::vector<std::string> keywords = {"ai",     "llm",    "agent",  "chatgpt",
                                             "模型",   "智能体", "提示词", "工作流",
                                             "自动化", "Notion", "发票"};
  Json started = api("POST", "/api/intel/collect",
                     R"({"modules": ["ai", "nope"], "extra": "Notion, notion，发票",
                         "sources": ["hn"], "limit": 7})")
                     .json();
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  EXPECT_EQ(started["mode"], "keyword");
  EXPECT_EQ(started["keywords"], Json(keywords));
  ASSERT_TRUE(eventually([&] { return finished(); }));
  ASSERT_EQ(sources_.calls().size(), 1u);
  EXPECT_EQ(sources_.calls()[0].id, "hn");
  EXPECT_EQ(sources_.calls()[0].limit, 7);
  EXPECT_EQ(sources_.calls()[0].keywords, keywords);

  // Without sources, every source on by default, with the default limit of interest scans.
  api("POST", "/api/intel/collect", R"({"modules": ["ai"]})");
  // The first scan left exactly one call behind, so waiting for more than one ties the condition
  // to the second scan.
  ASSERT_TRUE(eventually([&] { return finished() && sources_.calls().size() > 1; }));
  std::vector<std::string> ids;
  // Starts at 1 to skip the call recorded by the first scan.
  for (size_t i = 1; i < sources_.calls().size(); ++i) ids.push_back(sources_.calls()[i].id);
  EXPECT_EQ(ids, collectors::default_source_ids());
  EXPECT_EQ(sources_.calls()[1].limit, 30);
}

// A refusal must leave no trace: no stored scan, no scan id in the status and no event. The
// latest-scan route then still answers ok, with a null scan and an empty list.
TEST_F(ScanRoutesTest, NonNumericLimitIsRefusedBeforeAnythingChanges) {
  Json refused = api("POST", "/api/scan", R"({"sources": ["hn"], "limit": "abc"})").json();
  EXPECT_EQ(refused,
            (Json{{"ok", false},
                  {"error", "扫描数量（limit）必须是正整数，例如 40；请改正后再开始扫描"}}));
  EXPECT_EQ(app_.store->scans(), Json::array());
  EXPECT_EQ(app_.scan->status()["scan_id"], "");
  EXPECT_EQ(events(), Json::array());
  EXPECT_EQ(api("GET", "/api/scan/latest").json(),
            Json::parse(R"({"ok": true, "scan": null, "signals": [], "count": 0})"));

  // A limit given as text is read as its number.
  api("POST", "/api/scan", R"({"sources": ["hn"], "limit": "12"})");
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_EQ(sources_.calls().at(0).limit, 12);
}

class SiteScanRoutesTest : public ScanRoutesTest {
 protected:
  // Runs the same fixture in site mode, where callers are told apart by their cookies.
  SiteScanRoutesTest() : ScanRoutesTest(true) {}
};

TEST_F(SiteScanRoutesTest, VisitorsScanUnstoredAndSeeOnlyTheirOwnScans) {
  // Collecting from hn blocks until the gate opens, which keeps visitor A's scan running while the
  // other callers' views are checked.
  auto gate = sources_.hold("hn", demand_signals("hn", 2));
  gates_.push_back(gate);
  sources_.script("reddit", {demand_signals("reddit", 1), {}, nullptr, "", {}});

  ASSERT_TRUE(api("POST", "/api/scan", R"({"sources": ["hn"]})", visitor(kVisitorA))
                  .json()["ok"]
                  .get<bool>());
  EXPECT_EQ(app_.store->scans(), Json::array());  // a visitor's scan is not stored

  Json mine = api("GET", "/api/scan/status", "", visitor(kVisitorA)).json();
  EXPECT_EQ(mine["token"], store::token_key(kVisitorA));
  EXPECT_FALSE(mine["persist"].get<bool>());
  EXPECT_FALSE(mine["log"].empty());

  // Another visitor learns only that some scan is running. The usual fields are present but empty,
  // so neither the log nor the token, scan id or start time of A's scan gets through.
  const Json hidden = Json::parse(R"({"running": true, "other": true, "added": 0, "errors": [],
      "log": [], "progress": [], "eta_seconds": 0, "scan_id": "", "current": "", "started_at": "",
      "finished_at": ""})");
  EXPECT_EQ(api("GET", "/api/scan/status", "", visitor(kVisitorB)).json(), hidden);
  EXPECT_EQ(api("GET", "/api/scan/status").json(), hidden);  // no token at all

  // The running scan is not counted in the queue: with A's in progress, B is first in line at
  // position 1.
  Json queued = api("POST", "/api/scan", R"({"sources": ["reddit"]})", visitor(kVisitorB)).json();
  EXPECT_EQ(queued["position"], 1);
  Json waiting = api("GET", "/api/scan/status", "", visitor(kVisitorB)).json();
  EXPECT_EQ(waiting, Json::parse(R"({"running": true, "queued": true, "position": 1, "added": 0,
      "errors": [], "log": [], "progress": [], "eta_seconds": 0, "scan_id": "", "current": "",
      "started_at": "", "finished_at": ""})"));
  // The owner, unlike visitors, sees whose scan is running.
  EXPECT_EQ(api("GET", "/api/scan/status", "", owner()).json()["token"], store::token_key(kVisitorA));

  gate->open();
  // A's scan finishes first and B's queued one follows by itself, so waiting for B's key means
  // both are over.
  ASSERT_TRUE(eventually([&] { return finished(store::token_key(kVisitorB)); }));
  Json after = api("GET", "/api/scan/status", "", visitor(kVisitorA)).json();
  EXPECT_FALSE(after["running"].get<bool>());
  // The manager's current status now belongs to B's scan, so A is told it is someone else's, even
  // though nothing is running. A's own results are reached through the history.
  EXPECT_TRUE(after["other"].get<bool>());

  Json history = api("GET", "/api/scan/history", "", visitor(kVisitorA)).json();
  // The history is kept per visitor and apart from the stored scans, which remain empty below.
  ASSERT_EQ(history["items"].size(), 1u);
  EXPECT_EQ(history["items"][0]["signals"].size(), 2u);
  // The request named no window, and a first scan then covers the last 90 days.
  EXPECT_EQ(history["items"][0]["window_desc"], "首次扫描：最近 90 天内容");
  EXPECT_EQ(api("GET", "/api/scan/history", "", visitor(kVisitorB)).json()["items"].size(), 1u);
  EXPECT_EQ(app_.store->scans(), Json::array());

  // The owner's scans are stored, and hidden from visitors.
  ASSERT_TRUE(
      api("POST", "/api/scan", R"({"sources": ["reddit"]})", owner()).json()["ok"].get<bool>());
  ASSERT_TRUE(eventually([&] { return !app_.scan->status()["running"].get<bool>(); }));
  EXPECT_EQ(api("GET", "/api/scan/latest", "", owner()).json()["scan"]["status"], "done");
  EXPECT_EQ(api("GET", "/api/scan/latest", "", visitor(kVisitorA)).json(),
            Json::parse(R"({"ok": true, "scan": null, "signals": [], "count": 0})"));

  std::vector<std::string> tokens;
  for (const Json& e : events()) tokens.push_back(e["token"]);
  // The owner's browser carries no token cookie here, so it was issued one like every visitor.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], store::token_key(kVisitorA));
  EXPECT_EQ(tokens[1], store::token_key(kVisitorB));
  // The issued token is not known to the test, so only the form of its key can be checked.
  EXPECT_TRUE(store::is_token_key(tokens[2])) << tokens[2];
}

// A scan with the real collectors against a fake App Store, paced by a clock that never waits.
class CollectingScanRoutesTest : public HandlerTest {
 protected:
  CollectingScanRoutesTest() {
    ScanHooks hooks;
    hooks.search = [](std::string_view, int) { return std::vector<websearch::SearchResult>{}; };
    app_.scan.reset();
    app_.scan = std::make_unique<ScanManager>(*app_.store, fs::path(), hooks);
  }
  // The manager goes before the fixture's members, so no scan is left using the fake upstream or
  // the endpoint override while they are torn down.
  ~CollectingScanRoutesTest() override { app_.scan.reset(); }

  testing::RecordingClock clock_;
  testing::FakeUpstream fake_;
  // Must stay declared after fake_, since members are initialized in declaration order and this
  // one needs the upstream's base address.
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(fake_.base());
};

TEST_F(CollectingScanRoutesTest, RegressionReviewsWithoutOwnLinksAreAllListed) {
  // Any app id gets an empty feed by default. Only the one id answered below has reviews, so every
  // signal counted comes from it.
  fake_.on_regex("GET", "/us/rss/customerreviews/page=1/id=(\\d+)/sortby=mostrecent/json",
                 testing::FakeUpstream::json({{"feed", Json::object()}}));
  Json entries = Json::array();
  for (const char* text :
       {"So frustrating, exports fail every time I try", "Painful sync, I redo my notes manually",
        "Search is broken and it is so frustrating to find anything"}) {
    // The entries carry no link, so each signal falls back to the app's review page and all three
    // share one URL. They must still be listed as three, not merged by address.
    entries.push_back({{"im:rating", {{"label", "1"}}},
                       {"content", {{"label", text}}},
                       {"title", {{"label", "Bad"}}},
                       {"updated", {{"label", "2024-09-12"}}}});
  }
  fake_.on("GET", "/us/rss/customerreviews/page=1/id=1232780281/sortby=mostrecent/json",
           testing::FakeUpstream::json({{"feed", {{"entry", entries}}}}));

  Json started =
      call("POST", "/api/scan", {}, R"({"sources": ["appstore"], "window": "all"})").json();
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  ASSERT_TRUE(eventually([&] { return !app_.scan->status()["running"].get<bool>(); }));
  Json latest = call("GET", "/api/scan/latest").json();
  ASSERT_EQ(latest["count"], 3) << latest.dump();
  for (const Json& sig : latest["signals"])
    EXPECT_EQ(sig["url"], fake_.base() + "/us/review?id=1232780281&type=Purple%20Software");

  // Two stored copies of one Hacker News item are one post.
  const std::string scan_id = latest["scan"]["id"];
  // The copies differ in id and dedupe key, so the store accepts both, but they point to the same
  // item. The listing merges them into one: 3 reviews + 1 post = 4.
  Json copies = Json::array();
  for (const char* id : {"hn-a", "hn-b"}) {
    copies.push_back({{"id", id},
                      {"dedupe_key", id},
                      {"url", "https://news.ycombinator.com/item?id=41000001"},
                      {"quote", std::string("Copy ") + id},
                      {"signal_score", 50}});
  }
  ASSERT_EQ(app_.store->add_signals(copies, scan_id), 2);
  EXPECT_EQ(call("GET", "/api/scan/latest").json()["count"], 4);
}

}  // namespace
}  // namespace fennix::api
