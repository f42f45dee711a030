// The refresh loop and the watcher: timing on the process clock, steps in order, failures
// contained. The scan the loop starts is tested with the other automatic scan.
#include "server/background.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/manual_clock.h"
#include "unit/scan/fake_sources.h"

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

}  // namespace
}  // namespace fennix::server
