/*
 * Runs the probes from health::dependencies() in parallel under one time limit and stores a row
 * for each dependency. start() checks on a thread of this object, run() on the caller's, and
 * run_daily() calls run() when the stored checks are old enough; running_ admits one check at a
 * time across them. probe_all() gives each service group a detached thread and collects the
 * results through a shared Board. listing() lays the stored rows over the current list of
 * dependencies.
 */
#include "services/source_health.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "services/health_probes.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/timefmt.h"

namespace fennix::services {
namespace {

// A little beyond the bound, so that a request cut at the bound reports its own time-out.
constexpr double kGrace = 0.5;
// Between two probes of one service, as its collector pauses between two requests.
constexpr std::chrono::milliseconds kSameServicePause{400};

struct Finished {
  health::ProbeResult result;
  long long latency_ms = 0;
};

// What the probe threads hand back; shared with threads that may outlive the run.
struct Board {
  std::mutex mutex;
  std::condition_variable done;
  // One slot per dependency, in the order of the list; a slot still empty when the wait ends means
  // no result came in time.
  std::vector<std::optional<Finished>> results;
  size_t finished = 0;
};

// Measured on the steady clock, so a change of the system time cannot distort it. The pause
// between probes of one service is not included.
Finished run_probe(const health::Dependency& dep, double timeout) {
  const auto start = std::chrono::steady_clock::now();
  health::ProbeResult result;
  try {
    result = dep.probe(timeout);
  } catch (const std::exception& e) {
    // Probes do not throw; should one, it is this dependency's row, not the program.
    result.verdict = {"malformed", std::string("检查时出错：") + e.what()};
  }
  const auto took = std::chrono::steady_clock::now() - start;
  return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
}

// The indexes of the dependencies in groups that are asked one after another: those naming the
// same service together, every other one alone.
std::vector<std::vector<size_t>> service_groups(const std::vector<health::Dependency>& deps) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::string, size_t> group_of;
  for (size_t i = 0; i < deps.size(); ++i) {
    if (deps[i].service.empty()) {
      groups.push_back({i});
      continue;
    }
    // groups.size() is the index a new group is about to get; for a known service emplace()
    // changes nothing and returns the old index. Services "", "baidu", "", "baidu" give the groups
    // {0}, {1, 3}, {2}.
    auto [it, fresh] = group_of.emplace(deps[i].service, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

std::vector<std::optional<Finished>> probe_all(const std::vector<health::Dependency>& deps,
                                               double bound) {
  // Shared ownership, because a thread stuck in a request can still write its result after this
  // function has returned.
  auto board = std::make_shared<Board>();
  board->results.resize(deps.size());
  // One deadline for all groups, and each probe gets what is left of it. With a bound of 10 s and
  // a first probe of 3 s, the second in the group gets about 6.6 s after the pause.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
  for (std::vector<size_t>& group : service_groups(deps)) {
    // The thread works on copies, since the caller's list may be gone before a late probe ends.
    std::vector<health::Dependency> asked;
    for (size_t i : group) asked.push_back(deps[i]);
    std::thread([board, group = std::move(group), asked = std::move(asked), deadline] {
      for (size_t n = 0; n < asked.size(); ++n) {
        if (n > 0) std::this_thread::sleep_for(kSameServicePause);
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        // Giving up leaves the remaining slots empty and uncounted, so the wait below then runs to
        // its time limit.
        if (left.count() <= 0) return;
        // Runs without the lock, which is taken just to store the result; otherwise the groups
        // would wait for each other.
        Finished done = run_probe(asked[n], left.count());
        std::lock_guard lock(board->mutex);
        board->results[group[n]] = std::move(done);
        ++board->finished;
        board->done.notify_all();
      }
    }).detach();
  }
  std::unique_lock lock(board->mutex);
  board->done.wait_until(lock, deadline + std::chrono::duration<double>(kGrace),
                         [&] { return board->finished == deps.size(); });
  // Copied while the lock is held, not moved out, because late threads may still write to the
  // board. What they write is dropped with it.
  return board->results;
}

}  // namespace

SourceHealth::SourceHealth(Store& store, double bound) : store_(store), bound_(bound) {}

// Waits for a check begun by start(), since that thread uses this object and its store. The
// probing part of the wait is limited by the bound plus the grace.
SourceHealth::~SourceHealth() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool SourceHealth::start(bool with_notify) {
  std::lock_guard lock(thread_mutex_);
  if (running_.exchange(true)) return false;
  // Having won running_, the previous thread is past its last real work, so this join is brief. It
  // is needed because a joinable thread must not be assigned over.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this, with_notify] { check(with_notify); });
  return true;
}

bool SourceHealth::run() {
  if (running_.exchange(true)) return false;
  // Without the notification probe, so the daily check sends the user no test message.
  check(false);
  return true;
}

// One row probed within kDailyEvery is enough to skip the round. Rows without a readable probed_at
// are passed over, and with no recent row, or none at all, the check runs. A failed read of the
// store skips the round too.
bool SourceHealth::run_daily() {
  try {
    const Json stored = store_.source_health();
    for (const auto& [id, row] : stored.items()) {
      // What scans met does not stand in for the check: it asks the search engines too.
      const auto checked = timefmt::parse_local(json::str(row, "probed_at"));
      if (checked && std::difftime(clock().now(), *checked) < kDailyEvery) return false;
    }
  } catch (const std::exception& e) {
    say(std::string("[health] 读取体检记录失败：") + e.what());
    return false;
  }
  return run();
}

// REQUIRES: the caller has set running_.
void SourceHealth::check(bool with_notify) {
  try {
    const std::vector<health::Dependency> deps = health::dependencies(store_, with_notify);
    const auto results = probe_all(deps, bound_);
    // Taken once, so the rows of one check carry the same time.
    const std::string checked_at = store::now();
    for (size_t i = 0; i < deps.size(); ++i) {
      HealthProbe row{deps[i].id, "", "", 0, 0, checked_at, "probe"};
      if (const auto& got = results[i]) {
        row.state = got->result.verdict.state;
        row.detail = got->result.verdict.detail;
        row.latency_ms = got->latency_ms;
        row.items = got->result.items;
      } else {
        // Covers a probe that was cut off and one its group never reached. The whole bound is
        // stored as the latency: 10 s becomes 10000 ms.
        row.state = "timeout";
        row.detail = fmt::format(
            "{:g} 秒内没有查完：网络慢或被拦截；检查网络和代理设置后再点「重新检查」", bound_);
        row.latency_ms = static_cast<long long>(bound_ * 1000);
      }
      // Rows are stored one by one, so if the store throws midway, the earlier ones remain.
      store_.add_health_probe(row);
    }
  } catch (const std::exception& e) {
    say(std::string("[health] 来源体检失败：") + e.what());
  }
  // Outside the try block, so a failed check also makes room for the next one.
  running_ = false;
}

Json SourceHealth::listing() const {
  const Json stored = store_.source_health();
  Json sources = Json::array();
  // Passing true merely lists the notification channel; no message goes out, as the probes are not
  // called here.
  for (const health::Dependency& dep : health::dependencies(store_, true)) {
    Json row = {{"id", dep.id},
                {"name", dep.name},
                {"kind", dep.kind},
                {"state", ""},
                {"detail", "还没有检查过：点「重新检查」"},
                {"latency_ms", 0},
                {"items", 0},
                {"checked_at", ""},
                {"last_ok_at", ""},
                {"history", Json::array()}};
    // Stored fields replace the defaults above. A stored row whose dependency is no longer set up
    // does not appear, because the loop follows the current list.
    if (auto it = stored.find(dep.id); it != stored.end()) row.update(*it);
    sources.push_back(std::move(row));
  }
  return {{"ok", true}, {"running", running()}, {"sources", std::move(sources)}};
}

}  // namespace fennix::services
