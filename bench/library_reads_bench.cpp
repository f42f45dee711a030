// What the readers that match words against the library (the assistant, the AI pack, hot topics,
// intel, card generation) cost over a large library: the read each made before, every listed
// signal as a tree (Store::signals), beside the bounded read they make now
// (Store::best_signals), and the AI pack and the intel brief end to end; each with its time and
// its peak resident growth, beside the floor of reading every stored record straight from SQLite.
// Usage: build/bench/library_reads_bench [signals=100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "collect/intel_brief.h"
#include "platform/platform.h"
#include "services/ai_pack.h"
#include "store/connection.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {
using fennix::Json;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;

Json generated_signals(int from, int count) {
  Json out = Json::array();
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore", "bilibili"};
  for (int i = from; i < from + count; ++i) {
    const std::string n = std::to_string(i);
    out.push_back({{"id", "sig-read-" + n},
                   {"source", sources[i % 6]},
                   {"platform", "Bench"},
                   {"url", "https://example.com/post/" + n},
                   {"date", "2026-03-01"},
                   {"lang", i % 2 ? "en" : "zh"},
                   {"title", "想找一个自动对账和开发票的工具 #" + n},
                   {"quote", "每个月花两天手工对账，客服工单也要手工处理，愿意付费。 " + n},
                   {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
                   {"status", "new"},
                   {"dedupe_key", "read-" + n},
                   {"signal_score", i % 84}});
  }
  return out;
}

// A field of /proc/self/status in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// Runs `run` once with the peak resident size reset first; its time and how far the resident
// size rose above where it stood.
void measure(const char* what, const std::function<size_t()>& run) {
  fennix::platform::return_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const double before = status_mib("VmRSS:");
  const auto start = Clock::now();
  const size_t items = run();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("  %-44s %9.1f ms  peak +%7.1f MiB  (%zu)\n", what, ms, status_mib("VmHWM:") - before,
              items);
}

}  // namespace

int main(int argc, char** argv) {
  fennix::platform::bound_allocator_arenas();  // as the program does at start
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  fennix::testing::TempDir tmp;
  fennix::Store store((tmp.path() / "fennix.db").string());
  for (int from = 0; from < count; from += kBatch)
    store.add_signals(generated_signals(from, std::min(kBatch, count - from)), "bench");
  store.signal_counts({});  // the library's index, built once as the first screen builds it
  std::printf("%d signals\n", count);
  measure("floor: every record straight from SQLite", [&] {
    fennix::sqlite::Database db = fennix::store::connect(store);
    fennix::sqlite::Statement rows =
        db.prepare("SELECT data FROM signals ORDER BY signal_score DESC, date DESC");
    size_t bytes = 0;
    while (rows.step()) bytes += rows.text_view(0).size();
    return bytes;
  });
  measure("before: the whole library (Store::signals)", [&] { return store.signals().size(); });
  measure("now: the best signals (Store::best_signals)",
          [&] { return store.best_signals({}, fennix::kBestSignalsRead).size(); });
  measure("now: AI pack written", [&] {
    return static_cast<size_t>(
        fennix::json::integer(fennix::ai_pack::export_ai_pack(store, tmp.path()), "signal_count"));
  });
  measure("now: intel brief", [&] {
    return fennix::intel::build_brief(store, store.get_settings())["modules"].size();
  });
  return 0;
}
