// Scans end to end against scripted sources on a real store: the progress log, what is stored,
// the queue, time-outs, the web-search fallback, the end steps and the watchdog.
#include "scan/scan_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scan/scan_history.h"
#include "store/store.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/temp_dir.h"
#include "unit/scan/fake_sources.h"

// Scan requests are written with designated initializers; the fields left out keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fennix {
namespace {

using testing::demand_signals;
using testing::eventually;
using testing::log_messages;

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct SearchCall {
  std::string query;
  int limit = 0;
};

// Replaces a scan's outside effects with hooks: sources answer from sources_, searches from
// results_, while conclusions, reports and notices are recorded in members. A test scripts these,
// calls manager(), starts scans and compares status(), the store and the recordings. Scans run on
// other threads, so a test must wait after start() before checking results.
class ScanTest : public ::testing::Test {
 protected:
  ScanTest() { store_.create_app_tables(); }

  // The manager goes first, while held sources are still blocked, so a source released afterwards
  // finds no running scan to change. Opening the gates then lets calls that are still blocked
  // return instead of waiting for good.
  void TearDown() override {
    manager_.reset();
    for (auto& gate : gates_) gate->open();
  }

  // Builds a new manager over the same store: settings and rows carry over, while status and queue
  // start empty. Call it before run(), which uses manager_ without a check.
  ScanManager& manager(ScanLimits limits = fast()) {
    ScanHooks hooks;
    hooks.collect = sources_.hook();
    // The entry in results_ picks one of three outcomes: no entry gives no results, an empty list
    // throws, and a filled list is returned. With results_["crm"] = {} the query "crm" throws,
    // while an unlisted query such as "manual" just finds nothing.
    hooks.search = [this](std::string_view query, int limit) {
      std::lock_guard<std::mutex> g(m_);
      searches_.push_back({std::string(query), limit});
      auto it = results_.find(std::string(query));
      if (it == results_.end()) return std::vector<websearch::SearchResult>{};
      if (it->second.empty()) throw std::runtime_error("engine down");
      return it->second;
    };
    hooks.conclude = [this](const Json& settings, const Json& signals, const std::string& mode,
                            const std::vector<std::string>& keywords,
                            const std::string& window_desc) {
      std::lock_guard<std::mutex> g(m_);
      if (!conclude_throws_.empty()) throw std::runtime_error(conclude_throws_);
      concluded_ = {{"signals", signals.size()},
                    {"mode", mode},
                    {"keywords", keywords},
                    {"window_desc", window_desc}};
      return std::string("## 结论\n做发票工具");
    };
    // Counts before it may throw, so reports_ is the number of reports attempted, not of those
    // that succeeded.
    hooks.write_report = [this] {
      std::lock_guard<std::mutex> g(m_);
      ++reports_;
      if (!report_throws_.empty()) throw std::runtime_error(report_throws_);
    };
    // Records before it may throw: idle() waits for a notice, and a scan whose notification fails
    // must still be seen to end.
    hooks.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard<std::mutex> g(m_);
      notices_.push_back(title + " | " + body);
      if (notify_throws_) throw std::runtime_error("smtp down");
    };
    manager_ = std::make_unique<ScanManager>(store_, tmp_.path() / "reports", hooks, limits);
    return *manager_;
  }

  // source_wait passes in real time, not on the manual clock, and 5 seconds leaves scripted
  // sources ample room. The tiny watchdog period means that a jump of the manual clock is noticed
  // almost at once.
  static ScanLimits fast() {
    ScanLimits limits;
    limits.source_wait = 5;
    limits.watchdog_period = 0.005;
    return limits;
  }

  // Keeps the gate in gates_ as well, so that TearDown opens it even when a failed ASSERT leaves
  // the test before its own open().
  std::shared_ptr<testing::Gate> hold(const std::string& id, std::vector<Json> signals = {}) {
    auto gate = sources_.hold(id, std::move(signals));
    gates_.push_back(gate);
    return gate;
  }

  Json run(const ScanJob& job) {
    Json answer = manager_->start(job);
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(eventually([&] { return idle(); }));
    return answer;
  }
  // Waits for the notice too, as it is an end step of its own. Notices add up over a test, so the
  // fallback test clears them for each case, and tests with overlapping or queued scans wait for
  // exact counts.
  bool idle() {
    Json s = manager_->status();
    return !s["running"].get<bool>() && !s["finished_at"].get<std::string>().empty() &&
           notices() > 0;
  }
  size_t notices() {
    std::lock_guard<std::mutex> g(m_);
    return notices_.size();
  }
  Json scan_row(const std::string& id) {
    for (const Json& row : store_.scans(50))
      if (row["id"] == id) return row;
    return nullptr;
  }

  // Declared first, so the clock is in place before the store and the manager are built and
  // outlives both. It starts at 2024-09-15 12:00:00, the base of the dates expected below.
  testing::ManualClock clock_;
  testing::TempDir tmp_;
  // Its path comes from tmp_, so tmp_ has to stay declared before it.
  Store store_{(tmp_.path() / "fennix.db").string()};
  testing::FakeSources sources_;
  std::vector<std::shared_ptr<testing::Gate>> gates_;

  std::mutex m_;
  std::map<std::string, std::vector<websearch::SearchResult>> results_;  // empty list: throws
  std::vector<SearchCall> searches_;
  Json concluded_;
  std::string conclude_throws_;
  int reports_ = 0;
  std::string report_throws_;
  std::vector<std::string> notices_;
  bool notify_throws_ = false;

  std::unique_ptr<ScanManager> manager_;
};

// Pieces are trimmed, empty ones dropped and inner spaces kept. The second text splits into "
// excel ", a blank, a lone carriage return, "发票 报销" and an empty tail, which leaves two keywords.
TEST(ParseKeywords, SplitsOnCommasOfBothWidthsAndLineBreaks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(scan::parse_keywords("a，b\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(scan::parse_keywords(" excel , ,\r\n发票 报销，"), (V{"excel", "发票 报销"}));
  EXPECT_EQ(scan::parse_keywords(" , \n"), V{});
}

TEST_F(ScanTest, KeywordScanOverSeveralSourcesRunsToItsEnd) {
  // In a script the signals come first, then the errors the source reports itself. The fourth
  // entry is the message of a failure that breaks off the call, the fifth a function run during
  // it.
  sources_.script("hn", {demand_signals("hn", 2), {}, nullptr, "", {}});
  sources_.script("reddit", {demand_signals("reddit", 1, "cn"), {}, nullptr, "", {}});
  sources_.script("github", {{}, {"GitHub「excel」失败: HTTP 500"}, nullptr, "", {}});
  manager();

  Json answer = run({.sources = {"hn", "reddit", "github"},
                     .limit = "25",
                     .keywords = "excel，发票\n",
                     .mode = "keyword"});
  const std::string id = answer["scan_id"];
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With no earlier scan the window reaches back 90 days: 15 in September, 31 in August, 31 in
  // July and 13 in June lead to 2024-06-17.
  EXPECT_EQ(answer["since"], "2024-06-17");
  EXPECT_EQ(answer["window_desc"], "首次扫描：最近 90 天内容");
  EXPECT_EQ(answer["mode"], "keyword");

  Json st = manager_->status();
  // The order is part of the check: header lines, two lines for each source, the totals, then the
  // end steps. The regions follow from the scripts: reddit's one signal is marked "cn" and hn's
  // two are not, hence 1 and 2.
  EXPECT_EQ(log_messages(st), (std::vector<std::string>{
                                  "开始扫描（关键词扫描）：Hacker News、Reddit、GitHub Issues",
                                  "时间窗：首次扫描：最近 90 天内容",
                                  "关键词：excel, 发票",
                                  "只采 2024-06-17 之后的新内容（老信号已去重，不会重复入库）",
                                  "[1/3] 正在采集 Hacker News …",
                                  "  Hacker News：拿到 2 条，新增 2 条",
                                  "[2/3] 正在采集 Reddit 垂直社区 …",
                                  "  Reddit 垂直社区：拿到 1 条，新增 1 条",
                                  "[3/3] 正在采集 GitHub Issues …",
                                  "  GitHub Issues：拿到 0 条，新增 0 条，1 个错误",
                                  "扫描结束：共新增 3 条信号（本次新增可在「扫描」页查看）",
                                  "地区分布：国内 1 条 / 国外 2 条",
                                  "正在生成扫描结论…",
                                  "扫描结论已生成（下方查看）",
                                  "已自动生成报告（可在「报告」页打开/分享）",
                              }));
  // log_messages() leaves out the time that opens a stored line, so it is checked here: eight
  // characters of clock time and a space.
  EXPECT_EQ(st["log"][4].get<std::string>().substr(0, 9), "12:00:00 ");
  EXPECT_EQ(st["scan_id"], id);
  EXPECT_EQ(st["added"], 3);
  EXPECT_EQ(st["errors"], Json::array({"GitHub「excel」失败: HTTP 500"}));
  EXPECT_EQ(st["current"], "");
  EXPECT_EQ(st["keywords"], "excel, 发票");
  EXPECT_EQ(st["mode"], "keyword");
  EXPECT_EQ(st["since"], "2024-06-17");
  EXPECT_EQ(st["summary"], "## 结论\n做发票工具");
  EXPECT_EQ(st["started_at"], "2024-09-15 12:00:00");

  // Every source got the scan's limit, keywords, lower date and rotation.
  for (const auto& call : sources_.calls()) {
    EXPECT_EQ(call.limit, 25);
    EXPECT_EQ(call.keywords, (std::vector<std::string>{"excel", "发票"}));
    EXPECT_EQ(call.since, "2024-06-17");
    EXPECT_EQ(call.rotation, 0);
  }
  EXPECT_TRUE(searches_.empty());  // three added: no fallback

  Json stored = store_.signals_by_scan(id);
  EXPECT_EQ(stored.size(), 3u);
  Json row = scan_row(id);
  EXPECT_EQ(row["status"], "done");
  EXPECT_EQ(row["added"], 3);
  EXPECT_EQ(row["summary"], "## 结论\n做发票工具");
  EXPECT_EQ(row["sources"], "hn,reddit,github");
  EXPECT_EQ(row["keywords"], "excel, 发票");
  EXPECT_EQ(row["errors"], Json::array({"GitHub「excel」失败: HTTP 500"}));

  EXPECT_EQ(concluded_["signals"], 3);
  EXPECT_EQ(concluded_["mode"], "keyword");
  EXPECT_EQ(concluded_["keywords"], Json::array({"excel", "发票"}));
  EXPECT_EQ(concluded_["window_desc"], "首次扫描：最近 90 天内容");
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(notices_,
            std::vector<std::string>{"Tolvane · 扫描完成 | 本次新增 3 条信号，结论已生成。"});

  Json settings = store_.get_settings();
  EXPECT_EQ(settings["scan_cursor"], "2024-09-15");
  EXPECT_EQ(settings["scan_round"], "1");
  EXPECT_EQ(settings["last_scan"], "2024-09-15 12:00:00");
  EXPECT_EQ(scan::history(store_, ""), Json::array());  // desktop scans keep no history rows

  // The next "auto" scan starts one day before the day of this one, with the next rotation.
  Json next = run({.sources = {"hn"}, .window = ""});
  EXPECT_EQ(next["since"], "2024-09-14");
  EXPECT_EQ(next["window_desc"], "增量：2024-09-15 之后的新内容（留 1 天重叠）");
  EXPECT_EQ(sources_.calls().back().rotation, 1);
}

TEST_F(ScanTest, RefusalsChangeNothingAndWriteNoScanRow) {
  manager();
  struct Case {
    ScanJob job;
    std::string error;
  };
  const std::string bad_limit = "扫描数量（limit）必须是正整数，例如 40；请改正后再开始扫描";
  // A given limit must be a whole positive number: "40x" fails on its tail, 2.5 on its fraction,
  // true on its type and 99999999999 on its size, beyond a 32-bit int. "HN" is as unknown as
  // "nope", since the case of an id counts. The first keyword text holds nothing but separators
  // and parses to an empty list.
  const std::vector<Case> cases = {
      {{.sources = {"hn"}, .keywords = " ，\n", .mode = "keyword"},
       "关键词扫描需要先输入关键词（逗号分隔）"},
      {{.sources = {"nope", "HN"}, .keywords = "excel"}, "没有选择有效数据源"},
      {{.keywords = "excel"}, "没有选择有效数据源"},
      {{.sources = {"hn"}, .limit = "abc"}, bad_limit},
      {{.sources = {"hn"}, .limit = "40x"}, bad_limit},
      {{.sources = {"hn"}, .limit = 0}, bad_limit},
      {{.sources = {"hn"}, .limit = -5}, bad_limit},
      {{.sources = {"hn"}, .limit = 2.5}, bad_limit},
      {{.sources = {"hn"}, .limit = true}, bad_limit},
      {{.sources = {"hn"}, .limit = "99999999999"}, bad_limit},
  };
  for (const Case& c : cases) {
    Json answer = manager_->start(c.job);
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", c.error}})) << c.job.limit.dump();
  }
  Json st = manager_->status();
  EXPECT_FALSE(st["running"].get<bool>());
  EXPECT_EQ(st["scan_id"], "");
  EXPECT_EQ(st["log"], Json::array());
  EXPECT_EQ(st["errors"], Json::array());
  EXPECT_EQ(store_.scans(), Json::array());
  EXPECT_EQ(store_.get_settings()["last_scan"], "");
  EXPECT_TRUE(sources_.calls().empty());

  // A refused limit is refused while a scan runs too, rather than queued.
  hold("hn");
  manager_->start({.sources = {"hn"}});
  EXPECT_EQ(manager_->start({.sources = {"hn"}, .limit = "lots"})["error"], bad_limit);
  EXPECT_EQ(manager_->queue_position(""), 0);
}

// One known id is enough: "nope" is dropped without an error, whereas a list of unknown ids alone
// is refused. A null limit becomes 40, an unknown mode becomes "auto", and 7d counts back from
// 2024-09-15 to 2024-09-08.
TEST_F(ScanTest, UnknownSourcesAreDroppedAndTheLimitDefaults) {
  sources_.script("hn", {demand_signals("hn", 1), {}, nullptr, "", {}});
  manager();
  run({.sources = {"nope", "hn"}, .limit = nullptr, .window = "7d", .mode = "whatever"});
  Json st = manager_->status();
  EXPECT_EQ(st["log"][0], "开始扫描（自主扫描）：Hacker News");
  EXPECT_EQ(st["mode"], "auto");
  EXPECT_EQ(st["window"], "7d");
  ASSERT_EQ(sources_.calls().size(), 1u);
  EXPECT_EQ(sources_.calls()[0].limit, 40);
  EXPECT_EQ(sources_.calls()[0].since, "2024-09-08");
  EXPECT_TRUE(sources_.calls()[0].keywords.empty());
}

TEST_F(ScanTest, SecondScanIsQueuedAndTheSixthWaitingJobIsRefused) {
  auto gate = hold("hn", demand_signals("hn", 1));
  sources_.script("reddit", {demand_signals("reddit", 1), {}, nullptr, "", {}});
  manager();
  const std::string first = manager_->start({.sources = {"hn"}, .token = "v1"})["scan_id"];

  EXPECT_EQ(manager_->start({.sources = {"reddit"}, .token = "v1"}),
            (Json{{"ok", false}, {"error", "你的扫描正在进行中，请等它结束"}}));
  // Queued jobs are checked only at their turn: the first one here then fails and is skipped.
  Json queued = manager_->start({.sources = {"nope"}, .token = "v2"});
  EXPECT_EQ(queued, (Json{{"ok", true},
                          {"queued", true},
                          {"position", 1},
                          {"message", "已加入扫描队列，前面还有 1 个任务，轮到会自动开始。"}}));
  EXPECT_EQ(manager_->start({.sources = {"reddit"}, .token = "v3"})["position"], 2);
  EXPECT_EQ(manager_->start({.sources = {"reddit"}})["position"],
            3);  // desktop scans carry no token
  EXPECT_EQ(manager_->start({.sources = {"reddit"}})["position"], 4);
  EXPECT_EQ(manager_->start({.sources = {"reddit"}, .token = "v6"})["position"], 5);
  EXPECT_EQ(manager_->start({.sources = {"reddit"}, .token = "v7"}),
            (Json{{"ok", false}, {"error", "当前排队已满，请稍后再试"}}));
  // Positions count from 1 for the next job in line. The refused v7 is not in the queue and gives
  // 0, and so does an empty token, even though two jobs without a token are waiting.
  EXPECT_EQ(manager_->queue_position("v3"), 2);
  EXPECT_EQ(manager_->queue_position("v7"), 0);
  EXPECT_EQ(manager_->queue_position(""), 0);
  EXPECT_EQ(manager_->status()["scan_id"], first);
  EXPECT_TRUE(manager_->status()["running"].get<bool>());

  gate->open();
  // Six jobs were accepted but five notices are due: v2's job names no known source and fails
  // before it becomes a scan. For the same reason there are five rows and four calls of reddit.
  ASSERT_TRUE(eventually([&] { return notices() == 5; }));
  ASSERT_TRUE(eventually([&] { return !manager_->status()["running"].get<bool>(); }));
  EXPECT_EQ(manager_->queue_position("v6"), 0);
  EXPECT_EQ(manager_->status()["token"], "v6");  // the last job ran last
  EXPECT_EQ(store_.scans(50).size(), 5u);        // the failing job wrote no row
  EXPECT_EQ(sources_.called("reddit"), 4u);
  EXPECT_EQ(scan::history(store_, "v3").size(), 1u);
  EXPECT_EQ(scan::history(store_, "v2").size(), 0u);
}

TEST_F(ScanTest, SourceThatNeverAnswersIsATimeOutAndTheScanGoesOn) {
  ScanLimits limits = fast();
  // Real seconds: the manual clock stands still in this test and the wait still runs out.
  limits.source_wait = 0.05;
  hold("reddit", demand_signals("reddit", 2));
  sources_.script("github", {{}, {}, nullptr, "connection reset", {}});
  sources_.script("hn", {demand_signals("hn", 1), {}, nullptr, "", {}});
  manager(limits);

  const std::string id = run({.sources = {"reddit", "github", "hn"}})["scan_id"];
  Json st = manager_->status();
  EXPECT_EQ(st["errors"], Json::array({"Reddit 垂直社区 采集超时或异常: ",
                                       "GitHub Issues 采集异常: connection reset"}));
  auto lines = log_messages(st);
  EXPECT_TRUE(has(lines, "  Reddit 垂直社区：拿到 0 条，新增 0 条，1 个错误"));
  EXPECT_TRUE(has(lines, "  GitHub Issues：拿到 0 条，新增 0 条，1 个错误"));
  EXPECT_TRUE(has(lines, "  Hacker News：拿到 1 条，新增 1 条"));
  EXPECT_EQ(st["added"], 1);

  // The abandoned source answers late; what it brings is discarded.
  for (auto& gate : gates_) gate->open();
  // Waits until the late reddit call has come back as well. The manager is then destroyed before
  // the store is read, so none of its workers can still be writing.
  ASSERT_TRUE(eventually([&] { return sources_.returned() == 3; }));
  manager_.reset();  // waits for nothing but its own workers
  EXPECT_EQ(store_.signals_by_scan(id).size(), 1u);
  EXPECT_EQ(scan_row(id)["added"], 1);
}

// hn's script moves the clock by 901 seconds during its call, one more than the 15 minutes
// allowed. The limit takes effect between sources: hn's signal is still stored and logged, while
// reddit is not called and its row ends as skipped.
TEST_F(ScanTest, WholeRunLimitStopsStartingSources) {
  sources_.script("hn",
                  {demand_signals("hn", 1), {}, nullptr, "", [this] { clock_.advance(901); }});
  manager();
  run({.sources = {"hn", "reddit"}});
  Json st = manager_->status();
  EXPECT_EQ(sources_.called("reddit"), 0u);
  EXPECT_EQ(st["errors"], Json::array({"扫描总时长超过 15 分钟，提前收尾"}));
  auto lines = log_messages(st);
  auto at = std::find(lines.begin(), lines.end(), "扫描总时长超过 15 分钟，提前收尾");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), "  Hacker News：拿到 1 条，新增 1 条");
  EXPECT_EQ(st["progress"][1]["state"], "skipped");
  EXPECT_EQ(st["progress"][1]["error"], "扫描总时长超过 15 分钟，这次没有采它：下次少选几个来源");
}

// One slow source, one limited, one held while the test looks, one not set up: each source's
// row, the estimate from the stored durations, and the health rows the scan leaves.
TEST_F(ScanTest, ProgressShowsEachSourceAndTheTimeLeftAndHealthFollowsTheScan) {
  for (long long ms : {4000, 16000})
    store_.add_health_probe({"github", "ok", "", ms, 1, "2024-09-14 10:00:00", "scan"});
  // If this 900-second probe counted, it would swamp the estimate. The two scan rows alone give
  // github (4 + 16) / 2 = 10 seconds; of the 31 expected below, the other 21 are rsshub_cn's
  // default and the pause.
  store_.add_health_probe({"github", "ok", "", 900000, 1, "2024-09-14 10:00:00", "probe"});
  sources_.script("hn", {demand_signals("hn", 2), {}, nullptr, "", [this] { clock_.advance(30); }});
  sources_.script("reddit",
                  {{}, {"Reddit r/smallbusiness 失败: HTTP Error 429: Too Many Requests"}});
  // Freezes the scan at its third source, so that one status shows done, failed, collecting and
  // waiting rows together.
  auto gate = hold("github", demand_signals("github", 1));
  sources_.script("rsshub_cn",
                  {{}, {"国内扩展源未启用：设置环境变量 RSSHUB_BASE"}, nullptr, "", {}, true});
  // The 5 seconds of fast() would cut github's expected 10 down to 5.
  ScanLimits limits = fast();
  limits.source_wait = 60;  // above every expected duration, which it caps
  manager(limits);
  Json answer = manager_->start({.sources = {"hn", "reddit", "github", "rsshub_cn"}});
  ASSERT_TRUE(answer["ok"].get<bool>());

  ASSERT_TRUE(
      eventually([&] { return manager_->status()["progress"][2]["state"] == "collecting"; }));
  Json st = manager_->status();
  const Json& rows = st["progress"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], Json::parse(R"({"id": "hn", "name": "Hacker News", "state": "done",
      "added": 2, "error": "", "seconds": 30})"));
  EXPECT_EQ(rows[1]["state"], "failed");
  EXPECT_EQ(rows[1]["error"], "被限流（HTTP 429）：过半小时再试，这段时间少扫这个来源");
  EXPECT_EQ(rows[3]["state"], "waiting");
  EXPECT_EQ(st["added"], 2);
  // github: 10 s, the mean of its scan durations (the probe's own time does not count), none
  // spent yet; rsshub_cn: never collected, so the default, and the pause before it.
  EXPECT_EQ(st["eta_seconds"], 31);
  EXPECT_GE(st["elapsed_seconds"].get<long>(), 30);

  gate->open();
  ASSERT_TRUE(eventually([&] { return idle(); }));
  st = manager_->status();
  EXPECT_EQ(st["progress"][2]["state"], "done");
  EXPECT_EQ(st["progress"][3]["state"], "skipped");
  EXPECT_EQ(st["progress"][3]["error"], "国内扩展源未启用：设置环境变量 RSSHUB_BASE");
  EXPECT_EQ(st["eta_seconds"], 0);
  // Not set up is no fault of the scan.
  EXPECT_EQ(st["errors"],
            Json::array({"Reddit r/smallbusiness 失败: HTTP Error 429: Too Many Requests"}));
  EXPECT_TRUE(has(log_messages(st),
                  "  国内扩展源（知乎/微博）：未配置，跳过（国内扩展源未启用：设置环境变量 "
                  "RSSHUB_BASE）"));

  Json health = store_.source_health();
  struct Want {
    const char* id;
    const char* state;
    const char* detail;
  };
  for (const Want& want :
       {Want{"hn", "ok", "扫描时正常：读到 2 条内容"},
        Want{"reddit", "limited", "扫描时被限流（HTTP 429）：过半小时再试，这段时间少扫这个来源"},
        Want{"rsshub_cn", "unconfigured", "国内扩展源未启用：设置环境变量 RSSHUB_BASE"}}) {
    SCOPED_TRACE(want.id);
    EXPECT_EQ(health[want.id]["state"], want.state);
    EXPECT_EQ(health[want.id]["detail"], want.detail);
    EXPECT_EQ(health[want.id]["origin"], "scan");
  }
  EXPECT_EQ(health["hn"]["latency_ms"], 30000);
  EXPECT_DOUBLE_EQ(store_.scan_durations()["hn"], 30);
}

struct FallbackCase {
  std::string name;
  std::string mode;
  std::string keywords;
  std::string template_id;
  int from_sources;
  std::vector<std::string> searched;
};

TEST_F(ScanTest, WebSearchFallbackRunsOnlyWhenKeywordsBroughtFewerThanThree) {
  // Two added is below three, so three of the four keywords are searched and "erp" is left out;
  // three added is the lowest count without a fallback. Where neither job nor template has
  // keywords there is nothing to search for, even with nothing added. The indie template has 14,
  // of which three are used.
  const std::vector<FallbackCase> cases = {
      {"two added", "keyword", "excel, 发票, crm, erp", "general", 2, {"excel", "发票", "crm"}},
      {"three added", "keyword", "excel, 发票", "general", 3, {}},
      {"no keywords, none in template", "auto", "", "general", 0, {}},
      {"template keywords",
       "auto",
       "",
       "indie",
       0,
       {"wish there was", "is there a tool", "manual"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // With notices_ emptied, run() waits for this case's own notice rather than accepting one
      // from the case before.
      std::lock_guard<std::mutex> g(m_);
      searches_.clear();
      notices_.clear();
      results_.clear();
      // The first result says "intl" yet is expected to be stored as "cn", so the stored region is
      // not a plain copy of that field. The second leaves its last two fields empty and is
      // expected to get "联网搜索" as platform and "intl" as region.
      results_["excel"] = {
          {"Excel 对账太痛苦了，有没有工具", "https://zhidao.example/q1", "每月手工对账三天",
           "百度", "intl"},
          {"Excel reconciliation is painful", "https://intl.example/a", "", "", ""}};
      results_["发票"] = {{"Invoice tool wanted for my small shop", "https://intl.example/b",
                           "manual invoices take hours", "Bing", "intl"}};
      results_["crm"] = {};  // the engine fails
    }
    store_.set_settings({{"fennix_template", c.template_id}});
    // The case name goes into the signals so that the store does not take them for duplicates of
    // an earlier case; from_sources is then the number really added.
    sources_.script("hn", {demand_signals("hn-" + c.name, c.from_sources), {}, nullptr, "", {}});
    manager();
    const std::string id = run(
        {.sources = {"hn"}, .keywords = c.keywords, .window = "all", .mode = c.mode})["scan_id"];
    Json st = manager_->status();
    auto lines = log_messages(st);

    std::vector<std::string> searched;
    for (const auto& s : searches_) {
      searched.push_back(s.query);
      EXPECT_EQ(s.limit, 5);
    }
    EXPECT_EQ(searched, c.searched);
    EXPECT_EQ(has(lines, "本地数据源本次新增不足 3 条，自动改用联网搜索（百度/搜狗/Bing/HN）兜底…"),
              !c.searched.empty());
    EXPECT_EQ(has(lines, "使用「独立开发者版」关键词（14 个）"), c.template_id == "indie");
    if (c.name != "two added") continue;

    EXPECT_TRUE(has(lines, "  联网搜索「excel」：2 条真实结果"));
    EXPECT_TRUE(has(lines, "  联网搜索「crm」：0 条真实结果"));
    // Two results for excel, one for 发票 and none for crm make 3; with hn's own 2 signals the scan
    // adds 5. The failed search costs nothing but its own results.
    EXPECT_TRUE(has(lines, "联网搜索兜底：新增 3 条真实信号（带原链接）"));
    EXPECT_EQ(st["errors"], Json::array({"联网搜索失败: engine down"}));
    EXPECT_EQ(st["added"], 5);
    std::map<std::string, Json> web;
    for (const Json& s : store_.signals_by_scan(id))
      if (s["source"] == "websearch") web[s["url"]] = s;
    ASSERT_EQ(web.size(), 3u);
    EXPECT_EQ(web["https://zhidao.example/q1"]["region"], "cn");
    EXPECT_EQ(web["https://zhidao.example/q1"]["platform"], "百度");
    EXPECT_EQ(web["https://intl.example/a"]["region"], "intl");
    EXPECT_EQ(web["https://intl.example/a"]["platform"], "联网搜索");
    EXPECT_EQ(web["https://intl.example/b"]["region"], "intl");
    for (auto& [url, s] : web) EXPECT_EQ(s["notes"], "联网搜索兜底（真实网页结果）") << url;
  }
}

// hn has no script here and so brings nothing. The conclusion and the notice still follow, but a
// report needs at least one added signal.
TEST_F(ScanTest, NothingAddedEndsWithTheExplanationAndNoReport) {
  manager();
  run({.sources = {"hn"}});
  auto lines = log_messages(manager_->status());
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{
                "  Hacker News：拿到 0 条，新增 0 条",
                "本次 0 条新增：本地数据源和联网搜索都没有拿到新内容。",
                "说明：雷达是增量采集，不会每次点都换结果——① 想挖历史，把时间窗改成「全部历史」；"
                "② 想换话题，到设置换「领域模板」或自定义关键词；③ 过几小时再扫才有新内容。",
                "正在生成扫描结论…",
                "扫描结论已生成（下方查看）",
            }));
  EXPECT_EQ(reports_, 0);
  EXPECT_EQ(notices_,
            std::vector<std::string>{"Tolvane · 扫描完成 | 本次新增 0 条信号，结论已生成。"});
}

// Conclusion, report and notice each throw. The later steps are still tried, the row still ends as
// done and the round moves on, while the summary stays empty.
TEST_F(ScanTest, FailingEndStepsAreLoggedAndDoNotStopTheOthers) {
  sources_.script("hn", {demand_signals("hn", 1), {}, nullptr, "", {}});
  conclude_throws_ = "model exploded";
  report_throws_ = "disk full";
  notify_throws_ = true;
  manager();
  const std::string id = run({.sources = {"hn"}})["scan_id"];
  Json st = manager_->status();
  auto lines = log_messages(st);
  EXPECT_TRUE(has(lines, "生成扫描结论失败：model exploded"));
  EXPECT_TRUE(has(lines, "自动生成报告失败：disk full"));
  EXPECT_FALSE(has(lines, "扫描结论已生成（下方查看）"));
  EXPECT_EQ(st["summary"], "");
  EXPECT_EQ(scan_row(id)["status"], "done");
  EXPECT_EQ(store_.get_settings()["scan_round"], "1");

  // With automatic reports turned off no report is attempted.
  store_.set_settings({{"auto_report", "0"}});
  report_throws_.clear();
  run({.sources = {"hn"}});
  EXPECT_EQ(reports_, 1);
}

// With persist = false the signals are analysed and counted in added, but no signal, scan row or
// report is kept. The result stays in the history under the visitor's token. The round still moves
// on, as it does after a stored scan.
TEST_F(ScanTest, UnstoredVisitorScanIsAnalysedAndKeptOnlyInTheVisitorsHistory) {
  sources_.script("hn", {demand_signals("hn", 2), {}, nullptr, "", {}});
  manager();
  const std::string id = run({.sources = {"hn"}, .persist = false, .token = "t1"})["scan_id"];
  Json st = manager_->status();
  auto lines = log_messages(st);
  EXPECT_TRUE(has(lines, "访客模式：本次扫描仅用于生成结论，不写入历史数据"));
  EXPECT_TRUE(has(lines, "  Hacker News：拿到 2 条，已分析 2 条（不保存）"));
  EXPECT_EQ(st["added"], 2);
  EXPECT_FALSE(st["persist"].get<bool>());
  EXPECT_EQ(st["token"], "t1");
  EXPECT_EQ(store_.signals_by_scan(id), Json::array());
  EXPECT_EQ(store_.scans(), Json::array());
  EXPECT_EQ(concluded_["signals"], 2);
  EXPECT_EQ(reports_, 0);
  EXPECT_EQ(store_.get_settings()["scan_round"], "1");

  Json rows = scan::history(store_, "t1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["scan_id"], id);
  EXPECT_EQ(rows[0]["summary"], "## 结论\n做发票工具");
  EXPECT_EQ(rows[0]["window_desc"], "首次扫描：最近 90 天内容");
  EXPECT_EQ(rows[0]["signals"].size(), 2u);
}

// Repeated ids are not merged, so hn is collected 120 times. At two log lines a turn that makes
// 240, more than the 200 kept, and the oldest lines, the opening one among them, have dropped out.
TEST_F(ScanTest, ProgressLogKeepsTheLastTwoHundredLines) {
  manager();
  run({.sources = std::vector<std::string>(120, "hn")});
  auto lines = log_messages(manager_->status());
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back(), "扫描结论已生成（下方查看）");
  EXPECT_NE(lines.front().rfind("开始扫描", 0), 0u);
}

// The watchdog ends the scan in the status while its worker is still stuck in a source. The test
// then lets that worker finish during a second scan: its late result must reach its own row, but
// not the status, which by then belongs to the second scan.
TEST_F(ScanTest, WatchdogEndsALongScanAndTheOutlivedWorkerLeavesTheNextScanAlone) {
  auto first_gate = hold("hn", demand_signals("hn", 2));
  manager();
  const std::string first = manager_->start({.sources = {"hn"}})["scan_id"];
  // Makes sure the worker is inside the source before the clock moves, or the jump could reach it
  // at an earlier step.
  ASSERT_TRUE(eventually([&] { return sources_.called("hn") == 1; }));
  // 29 minutes are still allowed. The 60 seconds added next make exactly 30, and that already ends
  // the scan.
  clock_.advance(29 * 60);
  EXPECT_TRUE(manager_->status()["running"].get<bool>());

  clock_.advance(60);
  ASSERT_TRUE(eventually([&] { return !manager_->status()["running"].get<bool>(); }));
  Json st = manager_->status();
  EXPECT_EQ(st["errors"], Json::array({"扫描超过 30 分钟，已自动终止"}));
  EXPECT_EQ(st["current"], "");
  EXPECT_EQ(st["finished_at"], "2024-09-15 12:30:00");
  EXPECT_EQ(log_messages(st).back(), "扫描超时（30 分钟），已自动终止；请重试或减少数据源");
  EXPECT_EQ(scan_row(first)["status"], "done");
  EXPECT_EQ(scan_row(first)["summary"], "扫描超时自动终止");

  // A new scan starts at once while the old worker is still collecting.
  auto second_gate = hold("reddit", demand_signals("reddit", 1));
  Json second = manager_->start({.sources = {"reddit"}});
  ASSERT_FALSE(second.contains("queued"));
  ASSERT_TRUE(eventually([&] { return sources_.called("reddit") == 1; }));

  first_gate->open();
  // This notice is the old worker's. The watchdog sends none, which is why the count is 2 after
  // the second scan.
  ASSERT_TRUE(eventually([&] { return notices() == 1; }));
  st = manager_->status();
  EXPECT_TRUE(st["running"].get<bool>());
  EXPECT_EQ(st["scan_id"], second["scan_id"]);
  EXPECT_EQ(st["finished_at"], "");
  EXPECT_EQ(st["summary"], "");
  EXPECT_EQ(st["added"], 0);
  EXPECT_EQ(st["errors"], Json::array());
  for (const auto& line : log_messages(st))
    EXPECT_EQ(line.find("Hacker News"), std::string::npos) << line;
  // The old worker still finished its own row with its own result.
  EXPECT_EQ(scan_row(first)["added"], 2);
  EXPECT_EQ(scan_row(first)["summary"], "## 结论\n做发票工具");

  second_gate->open();
  ASSERT_TRUE(eventually([&] { return notices() == 2; }));
  EXPECT_FALSE(manager_->status()["running"].get<bool>());
  EXPECT_EQ(scan_row(second["scan_id"])["added"], 1);
}

// Scans through the real collectors, every outside service pointed at one local fake.
class RealCollectorsScanTest : public ScanTest {
 protected:
  void serve(const std::string& path, const std::string& fixture) {
    fake_.on("GET", path,
             testing::FakeUpstream::text(
                 testing::read_file(std::string(FENNIX_TEST_DATA "/collect/") + fixture),
                 "application/json"));
  }
  // Starts the scan and waits for its end; the start's answer.
  Json run_to_end(const ScanJob& job) {
    // Waits for finished_at alone: this manager has no notify hook, so idle(), which needs a
    // notice, would not become true. run() does not fit either, as manager_ stays null in these
    // tests.
    Json answer = real_.start(job);
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(
        eventually([&] { return !real_.status()["finished_at"].get<std::string>().empty(); }));
    return answer;
  }

  testing::FakeUpstream fake_;
  // Takes its addresses from fake_, so fake_ must be declared before it; real_ comes last and is
  // destroyed first, while both are still there.
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(fake_.base());
  ScanManager real_{store_, "", {}, fast()};
};

TEST_F(RealCollectorsScanTest, KeywordScanAgainstALocalService) {
  serve("/api/v1/search", "international/hn_hits.json");
  Json answer =
      run_to_end({.sources = {"hn"}, .keywords = "invoice", .window = "all", .mode = "keyword"});
  Json st = real_.status();
  EXPECT_EQ(st["errors"], Json::array());
  EXPECT_EQ(st["added"], 3);
  EXPECT_TRUE(has(log_messages(st), "  Hacker News：拿到 3 条，新增 3 条"));
  // No conclude hook is set, so the manager makes this text itself. The test leaves its wording
  // open and checks that the row holds the same.
  EXPECT_FALSE(st["summary"].get<std::string>().empty());
  EXPECT_EQ(store_.signals_by_scan(answer["scan_id"].get<std::string>()).size(), 3u);
  EXPECT_EQ(scan_row(answer["scan_id"])["summary"], st["summary"]);
  EXPECT_EQ(fake_.requests("/api/v1/search").at(0).param("query"), "invoice");
}

// A login demand must not pass for an empty list: it becomes an error of the scan, and the log
// line tells the reader where the reason is explained.
TEST_F(RealCollectorsScanTest, AHotListThatAsksForALoginIsNamedInTheScanErrors) {
  serve("/ajax/side/hotSearch", "cn/weibo_login.json");
  run_to_end({.sources = {"weibo"}, .window = "all"});
  Json st = real_.status();
  EXPECT_EQ(st["errors"], Json::array({"微博热搜需要登录，本次没有拿到内容"}));
  EXPECT_TRUE(has(log_messages(st),
                  "  微博热搜：拿到 0 条，新增 0 条，1 个错误（被拒绝，原因见「来源体检」）"))
      << st["log"].dump();
}

}  // namespace
}  // namespace fennix
