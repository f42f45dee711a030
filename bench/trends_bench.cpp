// The pain-trend and market-gap routes' work over a large library: 10 000 stored signals dated
// over twelve weeks and 60 cards (the shipped sample cards five times over), counted and encoded
// as /api/trends and /api/gaps send them, beside the raw SQLite read of the same rows in the
// same run.
// Usage: build/bench/trends_bench [signals=10000] [cards=60] [rounds=7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "daily/gaps.h"
#include "daily/trends.h"
#include "store/connection.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/timefmt.h"

namespace {
using fennix::Json;

// Every call gives the same instant, a Wednesday in the last of the twelve generated weeks, so
// "today" and the counts that depend on it do not change with the day of the run.
class FixedClock : public fennix::Clock {
 public:
  std::time_t now() const override { return *fennix::timefmt::parse_local("2026-12-16 09:00:00"); }
};

// Every field is derived from `i` by remainders, so a given count always yields the same batch.
// Since 2, 4 and 6 divide 84, each day keeps one title, quote and language, while the money level
// varies by `i % 5`. For i = 85 the date is 2026-09-29, the title and quote are those at index 1,
// the source is hn and the level is L2_explicit_wtp.
Json generated_signals(int count) {
  const char* titles[] = {"每个月手工对账两天，有没有自动对账工具",
                          "Shopify refunds eat my mornings",
                          "小红书多个账号排期全靠表格",
                          "Need a tool to chase late invoices",
                          "物业报修工单总是丢",
                          "Meeting notes into tasks by hand every week"};
  const char* quotes[] = {
      "公司 20 人，报销全靠员工微信发发票截图给我，我每月底对着银行流水逐条核。",
      "Every Shopify app I install adds a monthly fee; I'd pay for one small app.",
      "做了8个小红书号，每天要发12篇，全靠飞书表格排期，再手动复制发布。",
      "I spend hours every month emailing clients about unpaid invoices."};
  // Noon leaves room for a one-hour daylight-saving shift: adding whole multiples of 86400 seconds
  // still lands on the intended local date. Offsets 0 to 83 reach 2026-12-20, so the last four
  // days lie after the fixed clock's date.
  std::time_t start = *fennix::timefmt::parse_local("2026-09-28 12:00:00");
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string quote = std::string(quotes[i % 4]) + " #" + n;
    out.push_back(
        {{"id", "sig-bench-" + n},
         {"cluster", "bench"},
         {"source", i % 2 ? "hn" : "v2ex"},
         {"region", i % 2 ? "intl" : "cn"},
         {"platform", "Bench"},
         {"url", "https://example.com/post/" + n},
         {"date", fennix::timefmt::local(start + (i % 84) * 86400, fennix::timefmt::kDate)},
         {"lang", i % 2 ? "en" : "zh"},
         {"title", std::string(titles[i % 6]) + " " + n},
         {"quote", quote},
         {"pain", quote},
         {"pain_zh", i % 2 ? "" : quote},
         {"money_level", i % 5 ? "L1_time_cost" : "L2_explicit_wtp"},
         {"signal_score", i % 84}});
  }
  return out;
}

// `seed` must be a non-empty array, as its size is the divisor. Cards repeat in order under new
// ids: with twelve seed cards, i = 14 gives a copy of `seed[2]` called opp-bench-14.
Json generated_cards(const Json& seed, int count) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    Json card = seed[static_cast<size_t>(i) % seed.size()];
    card["id"] = "opp-bench-" + std::to_string(i);
    out.push_back(std::move(card));
  }
  return out;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// The best of `rounds` runs of `work`, in milliseconds.
template <typename Work>
double best_of(int rounds, Work&& work) {
  // Stands for "no run yet"; with `rounds` at zero or below, `work` never runs and this value is
  // returned.
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, elapsed_ms(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  int cards = argc > 2 ? std::atoi(argv[2]) : 60;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  FixedClock clock;
  // Set before the store is opened or any date is asked for, so that all the steps below share one
  // "today".
  fennix::set_clock(&clock);
  fennix::testing::TempDir tmp;
  fennix::Store store((tmp.path() / "fennix.db").string());
  store.add_signals(generated_signals(count));
  Json seed = *fennix::json::read_file(std::string(FENNIX_SOURCE_DIR) + "/seed/opportunities.json");
  // Accepts both shapes of the file: a bare array of cards, or an object holding them under
  // "opportunities".
  if (seed.is_object()) seed = seed["opportunities"];
  store.upsert_opportunities(generated_cards(seed, cards));

  size_t bytes = 0, read = 0;
  // Opening the connection and preparing the statement are part of this time, which is the divisor
  // of both ratios printed below.
  double raw = best_of(rounds, [&] {
    fennix::sqlite::Database db = fennix::store::connect(store);
    fennix::sqlite::Statement rows = db.prepare("SELECT id, date, data FROM signals");
    // Reset so that the printed size is that of one round, not the sum of them all.
    read = 0;
    while (rows.step()) read += rows.text_view(0).size() + rows.text_view(2).size();
  });
  std::vector<fennix::DatedSignal> signals;
  double listed = best_of(rounds, [&] {
    // Leaves just one copy of each signal for the two counting measurements below; the vector
    // keeps its capacity, so later rounds need not grow it again.
    signals.clear();
    store.each_dated_signal("", [&](const fennix::DatedSignal& s) { signals.push_back(s); });
  });
  Json stored_cards = store.opportunities();
  double counted = best_of(
      rounds, [&] { fennix::trends::count(signals, stored_cards, fennix::timefmt::today()); });
  double gap_counted = best_of(rounds, [&] {
    fennix::gaps::Counter counter(stored_cards, fennix::timefmt::today());
    for (const fennix::DatedSignal& sig : signals) counter.add(sig);
    counter.finish();
  });
  // Each round first stores one more (old) signal, so the answer is computed afresh, as it is
  // after every scan; then the same answer again, as the next first screen gets it.
  int extra = 0;
  // `extra` is shared by both calls, so ids never repeat: with 7 rounds the trends call stores
  // sig-old-0 to sig-old-6 and the gaps call goes on from sig-old-7. The insert stays outside the
  // timed part.
  auto fresh_and_again = [&](size_t& size, auto&& answer) {
    double fresh = 1e9;
    for (int r = 0; r < rounds; ++r) {
      store.add_signals(Json::array({{{"id", "sig-old-" + std::to_string(extra++)},
                                      {"url", "https://example.com/old/" + std::to_string(extra)},
                                      {"date", "2020-01-01"}}}));
      // A single run per insert, because a second one would get the kept answer and the minimum
      // would then hide the cost of computing it.
      fresh = std::min(fresh, best_of(1, [&] { size = answer(); }));
    }
    return std::make_pair(fresh, best_of(rounds, [&] { size = answer(); }));
  };
  auto [route, again] = fresh_and_again(bytes, [&] {
    return fennix::trends::to_json(fennix::trends::of_library(store)).dump().size();
  });
  size_t gap_bytes = 0;
  auto [gap_route, gap_again] = fresh_and_again(gap_bytes, [&] {
    return fennix::gaps::to_json(*fennix::gaps::of_library(store)).dump().size();
  });
  std::printf("signals %d, cards %d, best of %d\n", count, cards, rounds);
  std::printf("raw SQLite read of the rows   %7.1f ms (%zu bytes)\n", raw, read);
  std::printf("each_dated_signal() copied    %7.1f ms\n", listed);
  std::printf("count() of those signals       %7.1f ms\n", counted);
  std::printf("/api/trends work (count+json) %7.1f ms (%zu bytes)  = %.1f x raw read\n", route,
              bytes, route / raw);
  std::printf("the same answer again (kept)  %7.1f ms\n", again);
  std::printf("gaps Counter of those signals %7.1f ms\n", gap_counted);
  std::printf("/api/gaps work (count+json)   %7.1f ms (%zu bytes)  = %.1f x raw read\n", gap_route,
              gap_bytes, gap_route / raw);
  std::printf("the same gaps again (kept)    %7.1f ms\n", gap_again);
  // `clock` lives on this stack frame, so the global pointer to it is cleared before it is
  // destroyed.
  fennix::set_clock(nullptr);
  return 0;
}
