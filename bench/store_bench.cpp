// Store throughput: add_signals over generated signals (one in eleven a duplicate of an earlier
// one) and the full signals() listing over the stored rows, with the process's peak memory.
// Usage: store_bench [count ...]   (default: 10000 100000)
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.h"

namespace {

using fennix::Json;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Json make_signal(int i) {
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore"};
  std::string n = std::to_string(i);
  return {{"id", "sig-bench-" + n},
          {"cluster", "live"},
          {"source", sources[i % 5]},
          {"platform", i % 2 ? "Hacker News" : "V2EX · 创意"},
          {"url", "https://example.com/post/" + n},
          {"date", "2026-03-" + std::to_string(1 + i % 28)},
          {"lang", i % 2 ? "en" : "zh"},
          {"title", "Looking for a tool to automate invoices #" + n},
          {"quote", "每个月花两天手工对账，愿意付费买一个自动化工具。I would pay for this. " + n},
          {"persona", "小微企业财务"},
          {"pain", "手工对账耗时"},
          {"money_signal", "$30/month"},
          {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
          {"frequency", "monthly"},
          {"ai_fit", "A"},
          {"confidence", "medium"},
          {"notes", "实时扫描采集"},
          {"collected_at", "2026-03-17"},
          {"status", "new"},
          {"dedupe_key", "https://example.com/post/" + n},
          {"signal_score", i % 84}};
}

// `count` distinct signals plus one duplicate (same key, new id) after every ten.
Json make_batch(int count) {
  Json batch = Json::array();
  for (int i = 0; i < count; ++i) {
    batch.push_back(make_signal(i));
    if (i % 10 == 9) {
      Json copy = make_signal(i - 5);
      copy["id"] = "sig-bench-dup-" + std::to_string(i);
      batch.push_back(std::move(copy));
    }
  }
  return batch;
}

void run(int count, const std::filesystem::path& dir) {
  fennix::Store store((dir / ("bench-" + std::to_string(count)) / "fennix.db").string());
  Json batch = make_batch(count);
  int added = 0;
  double add_time = seconds([&] { added = store.add_signals(batch); });
  std::printf("add_signals  %7zu records -> %7d rows  %8.3f s  peak %ld KiB\n", batch.size(), added,
              add_time, peak_rss_kib());
  batch = Json();
  size_t listed = 0;
  double list_time = seconds([&] { listed = store.signals().size(); });
  std::printf("signals()    %7d rows    -> %7zu listed %8.3f s  peak %ld KiB\n", added, listed,
              list_time, peak_rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};

  std::string tmpl = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  std::filesystem::path dir = tmpl;
  setenv("FENNIX_KEY_FILE", (dir / "secret.key").c_str(), 1);
  for (int count : counts) run(count, dir);
  std::filesystem::remove_all(dir);
  return 0;
}
