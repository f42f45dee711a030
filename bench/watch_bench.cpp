// The cost of matching watch rules while signals are stored: add_signals of the same generated
// signals into a store without rules (the reference, measured in the same run) and into one
// holding kMaxWatchRules enabled rules, a few of which match every signal, with peak memory.
// Usage: watch_bench [count ...]   (default: 10000 100000)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "peak_memory.h"
#include "store/store.h"
#include "store/watch_store.h"
#include "util/json.h"

namespace {

using fennix::Json;

Json make_batch(int count) {
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore"};
  Json batch = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    batch.push_back(
        {{"id", "sig-" + n},
         {"source", sources[i % 5]},
         {"platform", i % 2 ? "Hacker News" : "V2EX · 创意"},
         {"url", "https://example.com/post/" + n},
         {"date", "2026-03-01"},
         {"title", "Looking for a tool to automate invoices #" + n},
         {"quote", "每个月花两天手工对账，愿意付费买一个自动化工具。I would pay for this. " + n},
         {"pain", "手工对账耗时"},
         {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
         {"dedupe_key", "https://example.com/post/" + n},
         {"signal_score", i % 84}});
  }
  return batch;
}

double store_seconds(const std::filesystem::path& db, const Json& batch, bool with_rules) {
  fennix::Store store(db.string());
  if (with_rules) {
    fennix::store::WatchStore watch(store);
    for (size_t i = 0; i < fennix::store::kMaxWatchRules; ++i) {
      fennix::store::WatchRule rule;
      rule.token = std::string(fennix::store::kOwnerToken);
      // Four in five rules match nothing, as most rules of a user do for most signals.
      const std::string query =
          i % 5 == 0 ? "对账 OR invoices" : "kubernetes 迁移 -k" + std::to_string(i);
      rule.read({{"query", query}, {"min_money", i % 2 ? "" : "L1_time_cost"}});
      watch.save_rule(rule);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  store.add_signals(batch);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane-watch-bench";
  for (int count : counts) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("FENNIX_KEY_FILE", (dir / "secret.key").c_str(), 1);
    const Json batch = make_batch(count);
    const double plain = store_seconds(dir / "plain.db", batch, false);
    const double watched = store_seconds(dir / "watched.db", batch, true);
    std::printf(
        "%d signals: add_signals %.2f s without rules (reference), %.2f s with %zu rules "
        "(x%.2f); peak memory %ld KiB\n",
        count, plain, watched, fennix::store::kMaxWatchRules, watched / plain, peak_rss_kib());
  }
  std::filesystem::remove_all(dir);
}
