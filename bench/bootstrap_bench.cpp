// The first-screen payload over a large library: bootstrap() with 10 000 stored signals and the
// shipped sample cards, encoded as it is sent, its size and the process's peak memory; then the
// throughput of 16 threads asking at once beside that of one.
// Usage: build/bench/bootstrap_bench [signals=10000] [rounds=5] [threads=16]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/fennix_app.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {
using fennix::Json;

Json generated_signals(int count) {
  Json out = Json::array();
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore", "bilibili"};
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    out.push_back({{"id", "sig-bench-" + n},
                   {"cluster", "bench"},
                   {"source", sources[i % 6]},
                   {"platform", "Bench"},
                   {"url", "https://example.com/post/" + n},
                   {"date", "2026-03-01"},
                   {"lang", i % 2 ? "en" : "zh"},
                   {"title", "想找一个自动对账的工具 #" + n},
                   {"quote", "每个月花两天手工对账，愿意付费。I would pay for this tool. " + n},
                   {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
                   {"confidence", i % 4 ? "medium" : "high"},
                   {"status", "new"},
                   {"dedupe_key", "https://example.com/post/" + n},
                   {"signal_score", i % 84}});
  }
  return out;
}

}  // namespace

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// Payloads per second with `threads` callers asking `rounds` times each.
double throughput(const fennix::FennixApp& app, int threads, int rounds) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) app.bootstrap().dump();
    });
  for (std::thread& c : callers) c.join();
  return threads * rounds / (elapsed_ms(start) / 1000.0);
}

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  int threads = argc > 3 ? std::atoi(argv[3]) : 16;
  fennix::testing::TempDir tmp;
  fennix::FennixApp app(tmp.path() / "data", tmp.path() / "static",
                        std::filesystem::path(FENNIX_SOURCE_DIR) / "seed");
  app.store->add_signals(generated_signals(count), "bench");

  double best = 1e9, total = 0;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    bytes = app.bootstrap().dump().size();
    double ms = elapsed_ms(start);
    best = std::min(best, ms);
    total += ms;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "bootstrap with %d signals: best %.1f ms, mean %.1f ms over %d rounds "
      "(incl. JSON encoding, %zu bytes)\n",
      count, best, total / rounds, rounds, bytes);
  std::printf("peak memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  double one = throughput(app, 1, 4 * rounds), many = throughput(app, threads, 4 * rounds);
  std::printf("throughput: 1 caller %.1f/s, %d callers %.1f/s, ratio %.1f\n", one, threads, many,
              many / one);
  return 0;
}
