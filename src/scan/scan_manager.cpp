/*
 * Runs one scan at a time for this process and queues further requests. start_locked checks a job,
 * replaces the shared state and starts a detached worker; the worker collects source by source,
 * falls back to web search when little is new, then finish() writes the conclusion and starts the
 * next queued job. Worker, watchdog, status sharer and callers meet in state_, guarded by the lock
 * in sync_, and methods ending in _locked expect it held. On PostgreSQL the status also goes
 * through the store, so that several site processes see each other's scan.
 */
#include "scan/scan_manager.h"

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>

#include "analysis/labels.h"
#include "analysis/insights.h"
#include "analysis/templates.h"
#include "collect/health_state.h"
#include "scan/scan_history.h"
#include "scan/scan_window.h"
#include "scan/source_failure.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix {
namespace {

constexpr const char* kBadLimit = "扫描数量（limit）必须是正整数，例如 40；请改正后再开始扫描";
// Goes into the scan's errors and log, while kNotReached goes into the row of each source left
// out. Both name 15 minutes in words, but the limit applied is limits_.run_time, so the two have
// to be changed together.
constexpr const char* kOutOfTime = "扫描总时长超过 15 分钟，提前收尾";
constexpr const char* kNotReached = "扫描总时长超过 15 分钟，这次没有采它：下次少选几个来源";
// The web fallback searches the first three keywords and asks for five results each, so 15 results
// at the most are requested.
constexpr int kFallbackKeywords = 3;
constexpr int kFallbackResults = 5;

// Thrown inside a worker when the manager is being destroyed; ends the worker without the end
// steps, as the process is going away.
struct Stopped {};

// Takes fractions, so a limit such as 0.5 reaches wait_for unrounded.
std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s); }

Json refusal(std::string_view message) { return {{"ok", false}, {"error", message}}; }

// A positive whole number that fits an int; null and blank text give the default.
std::optional<int> parse_limit(const Json& limit) {
  // The range is tested before the cast, because converting an out-of-range floating value to int
  // is undefined. 40 and 40.0 give 40; 0, 2.5 and 3000000000 give nothing.
  auto fits = [](long double v) -> std::optional<int> {
    if (v < 1 || v > INT_MAX || v != std::floor(v)) return std::nullopt;
    return static_cast<int>(v);
  };
  if (limit.is_null()) return scan::kDefaultLimit;
  if (limit.is_number_unsigned())
    return fits(static_cast<long double>(limit.get<unsigned long long>()));
  if (limit.is_number()) return fits(limit.get<long double>());
  if (!limit.is_string()) return std::nullopt;
  std::string t = text::trim(limit.get<std::string>());
  if (t.empty()) return scan::kDefaultLimit;
  // Ten digits at the most keep stoll from overflowing: "9999999999" still parses and is then
  // refused by fits as above INT_MAX. A sign or a decimal point is refused here, so "+5" and "4.0"
  // fail as text.
  if (t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return fits(std::stoll(t));
}

// The setting `scan_round`; 0 when it is not a number the next round can follow.
int rotation_of(const Json& settings) {
  long long n = json::integer(settings, "scan_round", 0);
  // INT_MAX itself is left out because finish() saves rotation + 1, which must still fit an int.
  return n >= INT_MIN && n < INT_MAX ? static_cast<int>(n) : 0;
}

// Drops ids that find_source doesn't know and keeps the order and repeats of the rest.
// start_locked and _run dereference find_source's answer without a check, relying on this filter.
std::vector<std::string> valid_sources(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (collectors::find_source(id)) out.push_back(id);
  return out;
}

// Whatever is not "cn" counts as abroad: five signals with two "cn" read as 国内 2 / 国外 3.
std::string region_line(const Json& signals) {
  int cn = 0;
  for (const Json& sig : signals)
    if (json::str(sig, "region") == "cn") ++cn;
  return fmt::format("地区分布：国内 {} 条 / 国外 {} 条", cn,
                     static_cast<int>(signals.size()) - cn);
}

// "，3 个错误" and, when the first failure says why, the kind of failure in words, so that a
// source that is down does not read like a quiet day.
std::string errors_in_words(const std::vector<std::string>& errors) {
  std::string out = fmt::format("，{} 个错误", errors.size());
  for (const std::string& error : errors) {
    // The first error whose message maps to a health state supplies the words, even if it isn't
    // first in the list. When none maps, the count stands alone.
    if (auto state = health::state_of_message(error)) {
      return out + fmt::format("（{}，原因见「来源体检」）", health::state_words(*state));
    }
  }
  return out;
}

}  // namespace

namespace scan {

// Chinese commas and line breaks become commas before the split, and empty pieces are dropped:
// "AI，出海" followed by a new line and ", 副业" gives AI, 出海, 副业. Repeated keywords stay. Both
// start_locked and the worker parse the same text with it.
std::vector<std::string> parse_keywords(std::string_view text) {
  std::string unified(text);
  for (const char* sep : {"，", "\r\n", "\n", "\r"}) unified = text::replace_all(unified, sep, ",");
  std::vector<std::string> out;
  for (const std::string& piece : text::split(unified, ",")) {
    std::string kw = text::trim(piece);
    if (!kw.empty()) out.push_back(std::move(kw));
  }
  return out;
}

}  // namespace scan

// Hooks left empty get the real collector, search and conclusion; write_report and notify get no
// default and are tested where they are used. The threads start in the body, after the members
// they use from the initialiser list are set.
ScanManager::ScanManager(Store& store, std::filesystem::path report_dir, ScanHooks hooks,
                         ScanLimits limits)
    : store_(store), report_dir_(std::move(report_dir)), hooks_(std::move(hooks)), limits_(limits) {
  if (!hooks_.collect)
    hooks_.collect = [](std::string_view id, int limit, const std::vector<std::string>& keywords,
                        const std::string& since, int rotation) {
      return collectors::collect(id, limit, keywords, since, rotation);
    };
  if (!hooks_.search)
    hooks_.search = [](std::string_view query, int limit) {
      return websearch::search(query, limit);
    };
  if (!hooks_.conclude)
    hooks_.conclude = [this](const Json& settings, const Json& signals, const std::string& mode,
                             const std::vector<std::string>& keywords,
                             const std::string& window_desc) {
      return insights::build([this] { return store_.listed_cards(); }, settings, signals, mode,
                             keywords, window_desc);
    };
  watchdog_ = std::thread([this] { watch(); });
  // process_ stays empty without PostgreSQL, and an empty process_ is what turns off status
  // sharing and the check for a scan elsewhere.
  if (store_.on_postgresql()) {
    process_ = hash::random_hex(8);
    sharer_ = std::thread([this] { share_status(); });
  }
}

// Sets stopping_, wakes whoever waits, and blocks until the last worker has left, since workers
// use this object. Collector threads are not waited for: they hold their own copies and share only
// sync_.
ScanManager::~ScanManager() {
  {
    auto lk = locked();
    stopping_ = true;
    sync_->wake.notify_all();
    sync_->wake.wait(lk, [this] { return workers_ == 0; });
  }
  // The joins come after the lock is released, because both threads need it to wake up and see
  // stopping_.
  watchdog_.join();
  if (sharer_.joinable()) sharer_.join();
}

Json ScanManager::start(const ScanJob& job) {
  auto lk = locked();
  return start_locked(job);
}

// Needs the lock held. The limit is checked before anything else, so a bad one is refused even
// when the job would only be queued; keywords and sources are checked when the job is really
// started.
Json ScanManager::start_locked(const ScanJob& job) {
  std::optional<int> limit = parse_limit(job.limit);
  if (!limit) return refusal(kBadLimit);
  // With a scan of our own running the job is queued below, so the store is asked only when this
  // process is idle.
  if (!state_.running && !process_.empty()) {
    Json other;
    try {
      other = store_.latest_scan_status();
    } catch (const std::exception& e) {
      return refusal(fmt::format("启动扫描失败：{}", e.what()));
    }
    // A process that died in mid-scan leaves "running" set but its row stops being fresh, so it
    // doesn't block new scans for good.
    if (!other.is_null() && json::str(other, "process") != process_ &&
        json::boolean(other, "running", false) && json::boolean(other, "fresh", false))
      return refusal("站点的另一个进程正在扫描，请等它结束后再开始");
  }
  if (state_.running) {
    // An empty token identifies nobody, so it never counts as the owner of the running scan.
    if (!job.token.empty() && job.token == state_.token)
      return refusal("你的扫描正在进行中，请等它结束");
    if (queue_.size() >= static_cast<size_t>(scan::kMaxQueue))
      return refusal("当前排队已满，请稍后再试");
    queue_.push_back(job);
    // The position equals the number of tasks ahead, because the running scan counts too: the
    // first job queued gets 1, and with two already waiting the next gets 3.
    int position = static_cast<int>(queue_.size());
    return {
        {"ok", true},
        {"queued", true},
        {"position", position},
        {"message", fmt::format("已加入扫描队列，前面还有 {} 个任务，轮到会自动开始。", position)}};
  }

  // Any mode other than "keyword" is treated as "auto". Keywords given with "auto" are still kept
  // and used by the worker.
  const std::string mode = job.mode == "keyword" ? "keyword" : "auto";
  const std::vector<std::string> keywords = scan::parse_keywords(job.keywords);
  if (mode == "keyword" && keywords.empty())
    return refusal("关键词扫描需要先输入关键词（逗号分隔）");
  const std::vector<std::string> sources = valid_sources(job.sources);
  if (sources.empty()) return refusal("没有选择有效数据源");

  Run run;
  run.sources = sources;
  run.limit = *limit;
  run.keyword_text = job.keywords;
  run.mode = mode;
  run.persist = job.persist;
  run.token = job.token;
  scan::Window window;
  // The store calls that can refuse the scan come before state_ is replaced, so a failure here
  // leaves the previous scan's status readable.
  try {
    run.scan_id = hash::random_hex(8);
    Json settings = store_.get_settings();
    window = scan::resolve_since(job.window, settings);
    run.rotation = rotation_of(settings);
    if (run.persist)
      store_.add_scan(run.scan_id, sources, mode,
                      mode == "keyword" ? text::join(keywords, ", ") : "");
  } catch (const std::exception& e) {
    return refusal(fmt::format("启动扫描失败：{}", e.what()));
  }
  // An empty since means no lower bound to the worker, whereas the answer below reports it as
  // null.
  run.since = window.since.value_or("");
  run.window_desc = window.desc;
  std::map<std::string, double> durations;
  // The durations only feed the time estimate, so failing to read them doesn't stop the scan.
  try {
    durations = store_.scan_durations();
  } catch (const std::exception& e) {
    say(fmt::format("[scan] 读取各来源的采集用时失败，按默认估计剩余时间：{}", e.what()));
  }

  State next;
  next.running = true;
  next.scan_id = run.scan_id;
  next.window = job.window;
  next.window_desc = window.desc;
  next.since = run.since;
  next.rotation = run.rotation;
  next.persist = run.persist;
  next.mode = mode;
  next.keywords = text::join(keywords, ", ");
  next.started_at = timefmt::now();
  next.token = job.token;
  next.began = clock().monotonic();
  for (const std::string& id : sources) {
    SourceProgress row;
    row.id = id;
    row.name = std::string(collectors::find_source(id)->name);
    auto known = durations.find(id);
    // Capped at source_wait because collect_source waits no longer than that: with a limit of 90
    // seconds, a source recorded at 120 is expected to take 90.
    row.expected = std::min(known == durations.end() ? scan::kUnknownSourceSeconds : known->second,
                            limits_.source_wait);
    next.progress.push_back(std::move(row));
  }
  // Replaces the whole state, so the last scan's log, errors and progress go at once. The new
  // scan_id also makes update() ignore a worker of an earlier scan. The opening log lines must
  // follow this, or they would be lost.
  state_ = std::move(next);
  std::vector<std::string> source_names;
  for (const std::string& id : sources) source_names.push_back(labels::source(id));
  log_locked(fmt::format("开始扫描（{}）：{}", labels::scan_mode(mode), text::join(source_names, "、")),
             false);
  log_locked("时间窗：" + window.desc, false);
  if (mode == "keyword") log_locked("关键词：" + text::join(keywords, ", "));
  if (!run.persist) log_locked("访客模式：本次扫描仅用于生成结论，不写入历史数据");
  // Saved at once so that other processes need not wait for the sharer's next tick to learn of
  // this scan.
  if (!process_.empty()) save_status_locked();

  try {
    // The worker gets its own copy of run. Counting it after the thread exists is in order because
    // the caller holds the lock: work() can't lower workers_ before this raises it, and a failed
    // thread start leaves the count alone.
    std::thread([this, run] { work(run); }).detach();
    ++workers_;
  } catch (const std::system_error& e) {
    // No worker means finish() will not run, so the state and the stored scan are closed here. The
    // status saved above said running; share_status follows up with the ended one.
    std::string error = fmt::format("启动扫描失败：{}", e.what());
    state_.running = false;
    state_.finished_at = timefmt::now();
    state_.errors.push_back(error);
    log_locked(error);
    if (run.persist) {
      try {
        // A failure to close the row is dropped, as the caller is already told why the scan didn't
        // start.
        store_.finish_scan(run.scan_id, 0, state_.errors);
      } catch (const std::exception&) {
      }
    }
    return refusal(error);
  }

  Json answer = {{"ok", true}, {"scan_id", run.scan_id}};
  answer["since"] = window.since ? Json(*window.since) : Json(nullptr);
  answer["window_desc"] = window.desc;
  answer["mode"] = mode;
  return answer;
}

// others_status takes the lock itself and the mutex is not recursive, so it has to be called
// before locking here.
Json ScanManager::status() const {
  Json other = others_status();
  if (!other.is_null()) return other;
  auto lk = locked();
  return local_status_locked();
}

// Builds the status from state_ under the caller's lock; status() returns it and
// save_status_locked stores it, so other processes receive the same keys.
Json ScanManager::local_status_locked() const {
  const State& s = state_;
  Json out = Json::object();
  out["running"] = s.running;
  out["scan_id"] = s.scan_id;
  out["current"] = s.current;
  out["added"] = s.added;
  out["errors"] = s.errors;
  out["window"] = s.window;
  out["window_desc"] = s.window_desc;
  out["since"] = s.since;
  out["rotation"] = s.rotation;
  out["persist"] = s.persist;
  out["mode"] = s.mode;
  out["keywords"] = s.keywords;
  out["log"] = Json(std::vector<std::string>(s.log.begin(), s.log.end()));
  out["started_at"] = s.started_at;
  out["finished_at"] = s.finished_at;
  out["token"] = s.token;
  out["summary"] = s.summary;
  const double now = clock().monotonic();
  double eta = 0;
  Json progress = Json::array();
  for (const SourceProgress& p : s.progress) {
    const bool collecting = s.running && p.state == "collecting";
    // A source being collected has no final time yet, so its row shows the time since it began;
    // record_source fills in p.seconds at the end.
    const double seconds = collecting ? now - p.began : p.seconds;
    // The estimate adds what is left of the current source to the full time and pause of each
    // waiting one. With a pause of 1, a current source expected at 15 and 6 seconds in, and
    // waiting ones at 10 and 20, it is 9 + 11 + 21 = 41. A source past its expected time adds 0.
    if (s.running && p.state == "waiting") eta += p.expected + limits_.source_pause;
    if (collecting) eta += std::max(p.expected - seconds, 0.0);
    progress.push_back({{"id", p.id},
                        {"name", p.name},
                        {"state", p.state},
                        {"added", p.added},
                        {"error", p.error},
                        {"seconds", std::lround(seconds)}});
  }
  out["progress"] = std::move(progress);
  out["elapsed_seconds"] = s.running ? std::lround(now - s.began) : 0;
  out["eta_seconds"] = std::lround(std::ceil(eta));
  return out;
}

// Counts from 1; 0 means not waiting, which includes a scan already running. The empty token is
// turned away first because jobs without a token would match it.
int ScanManager::queue_position(std::string_view token) const {
  if (token.empty()) return 0;
  auto lk = locked();
  for (size_t i = 0; i < queue_.size(); ++i)
    if (queue_[i].token == token) return static_cast<int>(i) + 1;
  return 0;
}

// Unstamped lines are the opening ones. The oldest lines fall off the front once the log exceeds
// kMaxLogLines.
void ScanManager::log_locked(std::string_view message, bool stamped) {
  state_.log.push_back(stamped ? timefmt::now("%H:%M:%S") + " " + std::string(message)
                               : std::string(message));
  while (state_.log.size() > scan::kMaxLogLines) state_.log.pop_front();
}

// start_locked leaves running false when it refuses a job, so the loop goes on to the next one; a
// job that starts ends the loop. Each job leaves the queue before it is tried, so a refused one
// isn't tried again.
void ScanManager::start_next_locked() {
  while (!stopping_ && !state_.running && !queue_.empty()) {
    ScanJob job = std::move(queue_.front());
    queue_.pop_front();
    start_locked(job);
  }
}

// ---- Worker ----------------------------------------------------------------------------------

void ScanManager::work(const Run& run) {
  try {
    // Stopped doesn't derive from std::exception, so the handler in _run lets it through and
    // finish() is skipped.
    _run(run);
  } catch (const Stopped&) {
  }
  // The destructor may finish as soon as the lock is released: touch nothing of this after.
  std::shared_ptr<Sync> sync = sync_;
  // The local shared_ptr keeps the mutex alive until the guard has unlocked it, even if the
  // manager is destroyed in between.
  std::lock_guard<std::mutex> guard(sync->lock);
  --workers_;
  sync->wake.notify_all();
}

// Applies a change under the lock, and only while state_ still belongs to this run; once another
// scan has taken over, a late worker's changes are dropped. The callback must use log_locked, as
// calling log() in it would lock the mutex twice.
void ScanManager::update(const Run& run, const std::function<void()>& change) {
  auto lk = locked();
  if (state_.scan_id == run.scan_id) change();
}

void ScanManager::log(const Run& run, std::string_view message) {
  update(run, [&] { log_locked(message); });
}

// added is the running total and replaces the old value, while new_errors is appended: pass just
// the errors not yet published, or they show up twice.
void ScanManager::publish(const Run& run, int added, const std::vector<std::string>& new_errors) {
  update(run, [&] {
    state_.added = added;
    state_.errors.insert(state_.errors.end(), new_errors.begin(), new_errors.end());
  });
}

// Called between the slow steps, so the destructor waits for the current step and not for the
// whole scan.
void ScanManager::check_stopping() const {
  auto lk = locked();
  if (stopping_) throw Stopped{};
}

// An ordinary exception ends the collecting but still reaches finish() with what was gathered so
// far; only Stopped skips it. errors is the full list for the stored scan, and publish() passes on
// the new part of it to the live status.
void ScanManager::_run(const Run& run) {
  std::vector<std::string> keywords = scan::parse_keywords(run.keyword_text);
  std::vector<std::string> errors;
  std::vector<Json> collected;
  int added = 0;
  try {
    // An "auto" scan without keywords borrows those of the template set in the settings. If that
    // has none either, the web fallback is skipped.
    if (keywords.empty()) {
      std::string template_id = json::str(store_.get_settings(), "fennix_template");
      keywords = templates::keywords(template_id);
      if (!keywords.empty())
        log(run, fmt::format("使用「{}」关键词（{} 个）", templates::get(template_id).name,
                             keywords.size()));
    }
    log(run, run.since.empty()
                 ? std::string("全历史模式：各源最新一批内容，去重后入库")
                 : fmt::format("只采 {} 之后的新内容（老信号已去重，不会重复入库）", run.since));

    const double deadline = clock().monotonic() + limits_.run_time;
    const size_t n = run.sources.size();
    for (size_t i = 0; i < n; ++i) {
      check_stopping();
      // Tested between sources, so a source already under way is not cut off by it and the scan
      // can run past the deadline by about one source's time.
      if (clock().monotonic() > deadline) {
        errors.push_back(kOutOfTime);
        publish(run, added, {kOutOfTime});
        log(run, kOutOfTime);
        update(run, [&] {
          // Row i has not begun yet, so it is marked too: with eight sources and the limit passed
          // at i = 5, rows 5, 6 and 7 are skipped. The break leaves just the loop; the fallback
          // and finish() still follow.
          for (size_t k = i; k < n; ++k) {
            state_.progress[k].state = "skipped";
            state_.progress[k].error = kNotReached;
          }
        });
        break;
      }
      const collectors::Source& source = *collectors::find_source(run.sources[i]);
      const double began = clock().monotonic();
      update(run, [&] {
        log_locked(fmt::format("[{}/{}] 正在采集 {} …", i + 1, n, source.name));
        state_.current = std::string(source.name);
        // Row i belongs to source i because start_locked built the rows from the same list.
        state_.progress[i].state = "collecting";
        state_.progress[i].began = began;
      });
      Collected got = collect_source(run, source, keywords);
      const std::vector<Json>& signals = got.result.signals;
      int got_added = store_or_count(run, signals);
      added += got_added;
      // Keeps the signals the store did not count as new as well; the conclusion and the visitor's
      // history may draw on them.
      collected.insert(collected.end(), signals.begin(), signals.end());
      record_source(run, i, got, got_added, clock().monotonic() - began);
      if (got.result.unconfigured) {
        // Not set up is the user's choice, not a fault of this scan.
        log(run, fmt::format("  {}：未配置，跳过（{}）", source.name,
                             text::join(got.result.errors, "；")));
        publish(run, added, {});
      } else {
        const std::vector<std::string>& failed = got.result.errors;
        errors.insert(errors.end(), failed.begin(), failed.end());
        std::string line = fmt::format("  {}：拿到 {} 条，", source.name, signals.size());
        line += run.persist ? fmt::format("新增 {} 条", got_added)
                            : fmt::format("已分析 {} 条（不保存）", got_added);
        if (!failed.empty()) line += errors_in_words(failed);
        log(run, line);
        publish(run, added, failed);
      }
      // The pause is part of the run time, and the estimate in local_status_locked allows for it.
      clock().sleep(limits_.source_pause);
    }

    // For a visitor's scan added counts each signal read, for a stored one what the store reports
    // as added, so a source full of old content can still lead to the fallback.
    if (!keywords.empty() && added < scan::kFallbackBelow) {
      collectors::CollectResult web = web_fallback(run, keywords);
      errors.insert(errors.end(), web.errors.begin(), web.errors.end());
      if (!web.signals.empty()) {
        added += store_or_count(run, web.signals);
        collected.insert(collected.end(), web.signals.begin(), web.signals.end());
        log(run, fmt::format("联网搜索兜底：新增 {} 条真实信号（带原链接）", web.signals.size()));
      }
      publish(run, added, web.errors);
    }

    if (added == 0) {
      log(run, "本次 0 条新增：本地数据源和联网搜索都没有拿到新内容。");
      log(run,
          "说明：雷达是增量采集，不会每次点都换结果——① "
          "想挖历史，把时间窗改成「全部历史」；② "
          "想换话题，到设置换「领域模板」或自定义关键词；③ 过几小时再扫才有新内容。");
    } else {
      log(run, fmt::format("扫描结束：共新增 {} 条信号（本次新增可在「扫描」页查看）", added));
    }
  } catch (const std::exception& e) {
    std::string error = fmt::format("扫描失败: {}", e.what());
    errors.push_back(error);
    publish(run, added, {error});
    log(run, error);
  }
  finish(run, added, errors, collected, keywords);
}

// Runs the collector on a detached thread and waits at most source_wait. A thread that can't be
// stopped is thus left behind instead of holding up the scan; its late result goes into pending,
// which the last shared_ptr frees.
ScanManager::Collected ScanManager::collect_source(const Run& run, const collectors::Source& source,
                                                   const std::vector<std::string>& keywords) {
  struct Pending {
    bool done = false;
    collectors::CollectResult result;
  };
  const std::string name(source.name);
  auto pending = std::make_shared<Pending>();
  // The thread owns copies of everything it uses: it may outlive the scan and the manager.
  auto job = [sync = sync_, pending, collect = hooks_.collect, id = std::string(source.id), name,
              limit = run.limit, keywords, since = run.since, rotation = run.rotation] {
    collectors::CollectResult result;
    try {
      // An exception leaving a thread function ends the process, so whatever the collector throws
      // is turned into an error text.
      result = collect(id, limit, keywords, since, rotation);
    } catch (const std::exception& e) {
      result = {{}, {fmt::format("{} 采集异常: {}", name, e.what())}};
    } catch (...) {
      result = {{}, {fmt::format("{} 采集异常: 未知错误", name)}};
    }
    // result and done are set under the lock that the waiting worker tests them with, so it can't
    // see done before the result is there.
    std::lock_guard<std::mutex> guard(sync->lock);
    pending->result = std::move(result);
    pending->done = true;
    sync->wake.notify_all();
  };
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    return {{{}, {fmt::format("{} 采集超时或异常: {}", name, e.what())}}};
  }
  auto lk = locked();
  // wake is shared by workers, collectors and the destructor, so a wake-up may be meant for
  // someone else; the predicate tells which. The lock is released while waiting, and status() and
  // start() go on working.
  sync_->wake.wait_for(lk, seconds(limits_.source_wait),
                       [&] { return pending->done || stopping_; });
  if (stopping_) throw Stopped{};
  // The true marks a timeout, which lets record_source tell it from an error the collector
  // reported.
  if (!pending->done) return {{{}, {fmt::format("{} 采集超时或异常: ", name)}}, true};
  return {std::move(pending->result)};
}

// Turns one source's result into its progress row and a health probe. The two can differ: a source
// with errors that still gave signals is "done" in the row, with the error beside it, while the
// probe takes the failure's state.
void ScanManager::record_source(const Run& run, size_t index, const Collected& got, int added,
                                double seconds) {
  const collectors::CollectResult& result = got.result;
  // A collector may read more than it returns, so its own count goes first: read 30 with 4 signals
  // gives 30, read 0 with 4 signals gives 4.
  const long long items =
      static_cast<long long>(result.read > 0 ? result.read : result.signals.size());
  std::string shown = "done";
  HealthProbe health{run.sources[index],
                     "ok",
                     fmt::format("扫描时正常：读到 {} 条内容", items),
                     std::lround(seconds * 1000),
                     items,
                     store::now(),
                     "scan"};
  std::string error;
  // A source that isn't configured also brings messages in errors, so it is kept out of the
  // failures and handled below.
  if (got.timed_out || (!result.errors.empty() && !result.unconfigured)) {
    scan::SourceFailure failure =
        got.timed_out ? scan::timed_out(limits_.source_wait) : scan::source_failure(result.errors);
    if (got.timed_out || result.signals.empty()) shown = "failed";
    error = failure.words;
    health.state = failure.state;
    health.detail = "扫描时" + failure.words;
  } else if (result.unconfigured) {
    shown = "skipped";
    error = result.errors.empty() ? std::string("未配置") : result.errors.front();
    health.state = "unconfigured";
    health.detail = error;
  } else if (items == 0) {
    // An answer with nothing in it isn't a failure: the row stays "done" without an error, and
    // only the probe says "empty".
    health.state = "empty";
    health.detail =
        "扫描时有应答，但没有读出内容：可能此刻正好没有新内容，过几小时再扫；"
        "一直为空就到「来源体检」点「重新检查」";
  }
  update(run, [&] {
    SourceProgress& row = state_.progress[index];
    row.state = shown;
    row.added = added;
    row.error = error;
    row.seconds = seconds;
  });
  // A probe that can't be saved is reported on the console and doesn't fail the scan.
  try {
    store_.add_health_probe(health);
  } catch (const std::exception& e) {
    say(fmt::format("[scan] 记录{}的来源状态失败：{}", health.id, e.what()));
  }
}

// A visitor's signals are not stored, so there is nothing to compare them with and their number
// stands in for the count of new ones.
int ScanManager::store_or_count(const Run& run, const std::vector<Json>& signals) {
  if (!run.persist) return static_cast<int>(signals.size());
  return store_.add_signals(Json(signals), run.scan_id);
}

// Searches keyword by keyword and turns the results into signals dated today. The caller stores or
// counts them, so this touches neither the store nor the totals.
collectors::CollectResult ScanManager::web_fallback(const Run& run,
                                                    const std::vector<std::string>& keywords) {
  log(run, "本地数据源本次新增不足 3 条，自动改用联网搜索（百度/搜狗/Bing/HN）兜底…");
  collectors::CollectResult out;
  const std::string today = timefmt::today();
  const size_t n = std::min(keywords.size(), static_cast<size_t>(kFallbackKeywords));
  for (size_t k = 0; k < n; ++k) {
    check_stopping();
    std::vector<websearch::SearchResult> results;
    try {
      // When a search throws, results stays empty and the next keyword still gets its turn.
      results = hooks_.search(keywords[k], kFallbackResults);
    } catch (const std::exception& e) {
      out.errors.push_back(fmt::format("联网搜索失败: {}", e.what()));
    }
    for (const websearch::SearchResult& r : results) {
      auto sig = collectors::make_signal(
          "websearch", r.source.empty() ? "联网搜索" : r.source, r.url, today, r.title,
          r.snippet.empty() ? r.title : r.snippet, "", "medium", Json::object(), true);
      // make_signal may give nothing for a result, which is then left out.
      if (!sig) continue;
      // Chinese characters in the title or snippet outweigh the region the search reported;
      // without them that region holds, or "intl" if it is empty.
      std::string region = r.region.empty() ? "intl" : r.region;
      (*sig)["region"] = websearch::has_cjk(r.title + r.snippet) ? "cn" : region;
      (*sig)["notes"] = "联网搜索兜底（真实网页结果）";
      out.signals.push_back(std::move(*sig));
    }
    log(run, fmt::format("  联网搜索「{}」：{} 条真实结果", keywords[k], results.size()));
  }
  return out;
}

// Closes a run in a fixed order, each step catching its own failure so that the later ones still
// happen. running is cleared near the end, so jobs arriving during the conclusion or the report
// are queued.
void ScanManager::finish(const Run& run, int added, const std::vector<std::string>& errors,
                         const std::vector<Json>& collected,
                         const std::vector<std::string>& keywords) {
  try {
    // The round moves on after a failed scan too. The next scan reads it through rotation_of and
    // passes it to the collectors.
    store_.set_settings({{"scan_cursor", timefmt::today()}, {"scan_round", run.rotation + 1}});
  } catch (const std::exception& e) {
    log(run, fmt::format("保存扫描进度失败：{}", e.what()));
  }

  Json signals = Json(collected);
  if (run.persist) {
    try {
      // A stored scan is concluded from what the store holds under its id, a visitor's from the
      // collected list.
      signals = store_.signals_by_scan(run.scan_id);
    } catch (const std::exception&) {
      // the collected list stands in for what the store could not give back
    }
  }
  if (!signals.empty()) log(run, region_line(signals));

  log(run, "正在生成扫描结论…");
  // Declared outside the try because auto_report is read further down; if the settings can't be
  // read it stays empty and no report is written.
  Json settings = Json::object();
  std::string summary;
  try {
    settings = store_.get_settings();
    summary = hooks_.conclude(settings, signals, run.mode, keywords, run.window_desc);
  } catch (const std::exception& e) {
    log(run, fmt::format("生成扫描结论失败：{}", e.what()));
  }

  if (run.persist) {
    try {
      // Runs even when the conclusion failed, with an empty summary, so that the stored scan is
      // still closed.
      store_.finish_scan(run.scan_id, added, errors, summary);
    } catch (const std::exception& e) {
      log(run, fmt::format("保存扫描记录失败：{}", e.what()));
    }
  }
  update(run, [&] {
    state_.summary = summary;
    if (!summary.empty()) log_locked("扫描结论已生成（下方查看）");
  });

  // The automatic report needs a stored scan with something new, the setting at "1", a report
  // folder and the hook.
  if (run.persist && added > 0 && json::str(settings, "auto_report") == "1" &&
      !report_dir_.empty() && hooks_.write_report) {
    try {
      hooks_.write_report();
      log(run, "已自动生成报告（可在「报告」页打开/分享）");
    } catch (const std::exception& e) {
      log(run, fmt::format("自动生成报告失败：{}", e.what()));
    }
  }

  if (!run.token.empty()) {
    try {
      // Takes the collected list, as a visitor's signals can't be read back from the store. A
      // failure loses just this history entry.
      scan::add_history(store_, run.token, run.scan_id, summary, Json(collected), run.window_desc);
    } catch (const std::exception&) {
    }
  }

  // From here a direct start() can begin a scan before the queue is looked at; start_next_locked
  // then does nothing, and the queue waits for that scan to finish.
  update(run, [&] {
    state_.running = false;
    state_.current.clear();
    state_.finished_at = timefmt::now();
  });

  // Called without the lock and after running is cleared, so a slow notifier doesn't keep the
  // status at running.
  if (hooks_.notify) {
    try {
      hooks_.notify("Tolvane · 扫描完成", fmt::format("本次新增 {} 条信号，结论已生成。", added));
    } catch (const std::exception&) {
    }
  }

  auto lk = locked();
  // The next worker is counted while this one still is, so workers_ doesn't touch 0 between two
  // queued scans.
  start_next_locked();
}

// ---- Watchdog --------------------------------------------------------------------------------

void ScanManager::watch() {
  // wait_for releases the lock while it sleeps and returns true only once stopping_ is set, which
  // ends the loop; a timeout gives one check.
  auto lk = locked();
  while (
      !sync_->wake.wait_for(lk, seconds(limits_.watchdog_period), [this] { return stopping_; })) {
    if (!state_.running) continue;
    auto started = timefmt::parse_local(state_.started_at);
    // Age is measured by the wall clock from started_at. A start time that can't be parsed skips
    // the check.
    if (!started || std::difftime(clock().now(), *started) < limits_.watchdog_age) continue;
    state_.errors.push_back("扫描超过 30 分钟，已自动终止");
    // This ends the status and not the worker thread, which goes on by itself; its updates apply
    // until another scan takes over state_.
    state_.running = false;
    state_.current.clear();
    state_.finished_at = timefmt::now();
    log_locked("扫描超时（30 分钟），已自动终止；请重试或减少数据源");
    if (state_.scan_id.empty()) continue;
    try {
      store_.finish_scan(state_.scan_id, state_.added, state_.errors, "扫描超时自动终止");
    } catch (const std::exception&) {
    }
  }
}

// ---- Status shared through the store ----------------------------------------------------------

void ScanManager::save_status_locked() {
  try {
    store_.save_scan_status(process_, local_status_locked());
    // Set only after a successful write, so if saving the final status fails, share_status tries
    // again at its next tick.
    shared_running_ = state_.running;
  } catch (const std::exception& e) {
    say(fmt::format("[scan] 写入共享的扫描进度失败，其他站点进程暂时看不到：{}", e.what()));
  }
}

// Gives null when this process's own status should be shown: sharing is off, a scan runs here, the
// store can't be read, or the latest row is our own.
Json ScanManager::others_status() const {
  if (process_.empty()) return nullptr;
  {
    // Locked just for this look, so the store query below doesn't hold up the scan.
    auto lk = locked();
    if (state_.running) return nullptr;
  }
  Json stored;
  try {
    stored = store_.latest_scan_status();
  } catch (const std::exception&) {
    return nullptr;
  }
  if (stored.is_null() || json::str(stored, "process") == process_) return nullptr;
  if (!json::boolean(stored, "fresh", false) && json::boolean(stored, "running", false)) {
    // Its writer fell silent mid-scan, most likely with its process: the scan is over.
    stored["running"] = false;
    stored["eta_seconds"] = 0;
    stored["elapsed_seconds"] = 0;
  }
  // These two keys serve the processes among themselves; without them the answer has the same
  // shape as the local status.
  stored.erase("process");
  stored.erase("fresh");
  return stored;
}

// Writes this process's status once a second while it scans and once after the scan ended; the
// steady writes also tell the other processes that the scan's process is alive.
void ScanManager::share_status() {
  auto lk = locked();
  // After a scan ends, shared_running_ is still true, which brings one last write; that write sets
  // it to false and the writing stops.
  while (!sync_->wake.wait_for(lk, seconds(1), [this] { return stopping_; }))
    if (state_.running || shared_running_) save_status_locked();
}

}  // namespace fennix
