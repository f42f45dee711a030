// The first-screen payload over libraries of growing size: for each, the first request (which
// lists the library into the store's index) and the first after a scan (which merges the scan's
// signals into it), then bootstrap() encoded as it is sent, plain and
// gzip, its time and size, beside the floor of reading the same rows straight from SQLite; and
// the resident memory after 100 requests, once freed memory is returned as the server returns it,
// beside the idle size. Then the plain first screen again once the cards hold kLeads landing-page
// leads and counted experiments.
// Usage: build/bench/bootstrap_bench [sizes=1000,10000,100000] [rounds=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fennix_app.h"
#include "platform/platform.h"
#include "store/connection.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "util/json.h"

namespace {
using fennix::Json;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;
constexpr int kLeads = 5000;
constexpr int kScanSignals = 40;  // what a scan adds, at the default scan limit

Json generated_signals(int from, int count) {
  Json out = Json::array();
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore", "bilibili"};
  for (int i = from; i < from + count; ++i) {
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

double ms_since(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// As the server does after a request; the trim runs at most every two seconds.
void platform_trim_wait() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  fennix::platform::return_free_memory();
}

// A field of /proc/self/status in MiB: "VmRSS:" the resident size, "RssAnon:" its heap part
// (the rest is mostly the database's pages mapped from its file, which the system may drop).
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

struct Timing {
  double best = 1e18, mean = 0;
  size_t bytes = 0;
};

template <typename Run>
Timing timed(int rounds, Run run) {
  Timing t;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    t.bytes = run();
    double ms = ms_since(start);
    t.best = std::min(t.best, ms);
    t.mean += ms / rounds;
  }
  return t;
}

void measure(int count, int rounds) {
  fennix::testing::TempDir tmp;
  fennix::FennixApp app(tmp.path() / "data", tmp.path() / "static",
                        std::filesystem::path(FENNIX_SOURCE_DIR) / "seed");
  for (int from = 0; from < count; from += kBatch)
    app.store->add_signals(generated_signals(from, std::min(kBatch, count - from)), "bench");
  const double idle = status_mib("VmRSS:"), idle_heap = status_mib("RssAnon:");

  auto start = Clock::now();
  app.bootstrap();
  const double first = ms_since(start);
  Timing plain = timed(rounds, [&] { return app.bootstrap().dump().size(); });
  Timing gzip =
      timed(rounds, [&] { return fennix::hash::gzip(app.bootstrap().dump(), 6)->size(); });
  // The floor: the same number of rows read by rank, their stored text appended, nothing else.
  Timing floor = timed(rounds, [&] {
    fennix::sqlite::Database db = fennix::store::connect(*app.store);
    fennix::sqlite::Statement rows =
        db.prepare("SELECT data FROM signals ORDER BY signal_score DESC, date DESC LIMIT 300");
    std::string out;
    while (rows.step()) out += rows.text_view(0);
    return out.size();
  });
  // The same first screen once the cards' landing pages collected a flood of leads and their
  // experiments counted replies and prepayments.
  const Json cards = app.store->opportunities();
  for (int i = 0; i < kLeads; ++i) {
    const std::string card = fennix::json::str(cards[i % cards.size()], "id");
    app.store->add_landing_lead(card, "bench", "wx:bench",
                                "每个月手工对账两天 #" + std::to_string(i),
                                i % 5 ? "want" : "deposit");
  }
  for (const Json& card : cards)
    app.store->save_experiment(fennix::json::str(card, "id"), {{"replies", 6}, {"prepays", 2}});
  Timing leads = timed(rounds, [&] { return app.bootstrap().dump().size(); });
  for (int r = 0; r < 100; ++r) app.bootstrap().dump();
  platform_trim_wait();
  const double after = status_mib("VmRSS:"), after_heap = status_mib("RssAnon:");
  // A scan's signals are merged into the library's index, not listed with the whole library.
  app.store->add_signals(generated_signals(count, kScanSignals), "scan");
  start = Clock::now();
  app.bootstrap();
  const double after_scan = ms_since(start);

  std::printf("%8d signals  first request %8.1f ms, after a scan of %d signals %6.1f ms\n", count,
              first, kScanSignals, after_scan);
  std::printf("          plain %7.2f ms best, %7.2f mean, %9zu bytes\n", plain.best, plain.mean,
              plain.bytes);
  std::printf("          gzip  %7.2f ms best, %7.2f mean, %9zu bytes\n", gzip.best, gzip.mean,
              gzip.bytes);
  std::printf("          floor %7.2f ms best (300 rows straight from SQLite, %zu bytes)\n",
              floor.best, floor.bytes);
  std::printf("          leads %7.2f ms best, %7.2f mean, %9zu bytes (plain, with %d leads)\n",
              leads.best, leads.mean, leads.bytes, kLeads);
  std::printf(
      "          resident: idle %.1f MiB (heap %.1f), after 100 requests %.1f MiB (heap %.1f)\n",
      idle, idle_heap, after, after_heap);
}

}  // namespace

int main(int argc, char** argv) {
  fennix::platform::bound_allocator_arenas();  // as the program does at start
  std::vector<int> sizes;
  std::stringstream list(argc > 1 ? argv[1] : "1000,10000,100000");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  for (int count : sizes) measure(count, rounds);
  return 0;
}
