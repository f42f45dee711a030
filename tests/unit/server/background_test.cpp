// The refresh loop and the watcher: timing on the process clock, steps in order, failures
// contained, and the scan the loop starts.
#include "server/background.h"

#include <gtest/gtest.h>

#include <atomic>

#include "analysis/templates.h"
#include "handler_harness.h"
#include "scan/scan_manager.h"
#include "support/manual_clock.h"
#include "unit/scan/fake_sources.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::server {
namespace {

TEST(Periodic, RunsAfterTheFirstDelayThenEveryPeriodOfTheProcessClock) {
  testing::ManualClock clock;
  std::atomic<int> runs{0};
  {
    Periodic job([&] { ++runs; }, 6, 21600);
    clock.advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs, 0);
    clock.advance(1);
    ASSERT_TRUE(testing::eventually([&] { return runs == 1; }));
    clock.advance(21599);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs, 1);
    clock.advance(1);
    ASSERT_TRUE(testing::eventually([&] { return runs == 2; }));
  }  // stops without waiting six hours
}

TEST(RefreshSteps, RunInOrderAndAFailureStopsOnlyItself) {
  std::vector<std::string> ran;
  run_steps({{"a", [&] { ran.push_back("a"); }},
             {"b", [&] { throw std::runtime_error("boom"); }},
             {"c", [&] { ran.push_back("c"); }}});
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
}

class RefreshScanTest : public HandlerTest {
 protected:
  RefreshScanTest() {
    ScanHooks hooks;
    hooks.collect = sources_.hook();
    hooks.search = [](std::string_view, int) { return std::vector<websearch::SearchResult>{}; };
    ScanLimits limits;
    limits.source_pause = 0;
    app_.scan.reset();
    app_.scan = std::make_unique<ScanManager>(*app_.store, "", hooks, limits);
  }
  ~RefreshScanTest() override { app_.scan.reset(); }

  testing::ManualClock clock_;
  testing::FakeSources sources_;
};

TEST_F(RefreshScanTest, ScansWithTheTemplateKeywordsOnlyWhenDue) {
  EXPECT_FALSE(start_refresh_scan(app_));    // no scan yet
  app_.store->add_scan("0000aaaa", {"hn"});  // any scan counts, finished or not
  EXPECT_FALSE(start_refresh_scan(app_));    // the last one is recent
  app_.store->set_settings({{"last_scan", timefmt::local(clock_.now() - 7 * 3600)},
                            {"fennix_template", "ecommerce"},
                            {"auto_scan", "0"}});
  EXPECT_FALSE(start_refresh_scan(app_));
  app_.store->set_settings({{"auto_scan", "1"}});
  ASSERT_TRUE(start_refresh_scan(app_));
  ASSERT_TRUE(testing::eventually([&] { return !app_.scan->status()["running"].get<bool>(); }));
  Json status = app_.scan->status();
  EXPECT_EQ(status["keywords"], text::join(templates::keywords("ecommerce"), ", "));
  EXPECT_EQ(sources_.calls().at(0).limit, 25);
}

}  // namespace
}  // namespace fennix::server
