// The refresh loop and the watcher: timing on the process clock, steps in order, failures
// contained, and the daily work only over real data. The scan the loop starts is tested with the
// other automatic scan.
#include <gtest/gtest.h>

#include <atomic>

#include "ai/llm.h"
#include "app/refresh_steps.h"
#include "collect/hotspots.h"
#include "daily/daily.h"
#include "daily/oppsgen.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "unit/scan/fake_sources.h"

namespace fennix::app {
using api::HandlerTest;
using services::Periodic;
using services::run_steps;
using services::Step;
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

// A seeded library (the sample data of a first run) with every outside service at a fake that
// answers nothing, an enabled model that nothing serves (the stand-in counts the asks), and a
// home folder of its own.
class DailyWorkTest : public HandlerTest {
 protected:
  DailyWorkTest()
      : HandlerTest(std::filesystem::path(FENNIX_SOURCE_DIR) / "seed"),
        home_("HOME", (tmp_.path() / "home").string()),
        data_home_("XDG_DATA_HOME", std::nullopt),
        config_home_("XDG_CONFIG_HOME", std::nullopt),
        endpoints_(testing::EndpointsOverride::all(outside_.base())),
        model_config_({"http://127.0.0.1:9/v1", "sk-test", "m", ""}) {
    hotspots::clear_cache();
    daily::clear_cache();
    app_.model = [this](const std::string&, int) {
      ++model_calls_;
      return std::string();
    };
  }

  void finished_scan() {
    app_.store->add_scan("0000aaaa", {"hn"});
    app_.store->finish_scan("0000aaaa", 0, {});
  }
  bool daily_work_done() const {
    return !outside_.requests().empty() && std::filesystem::exists(app_.daily_path) &&
           !app_.store->decks().empty() && model_calls_ == 1;
  }

  testing::ManualClock clock_;
  testing::ScopedEnv home_, data_home_, config_home_;
  testing::FakeUpstream outside_;
  testing::EndpointsOverride endpoints_;
  llm::RuntimeScope model_config_;
  int model_calls_ = 0;
};

TEST_F(DailyWorkTest, AFirstRunKeepsItsSampleCardsAndReachesNoOutsideService) {
  std::vector<Step> steps = refresh_steps(app_);
  std::vector<std::string> names;
  for (const Step& s : steps) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"资料检查", "本地模型", "热点", "自动扫描", "每日备份",
                                             "机会卡", "今日结论", "来源体检"}));
  Json samples = app_.listed_cards();

  finished_scan();  // a scan that ends within the first seconds changes nothing yet
  run_steps(steps);
  for (const auto& r : outside_.requests()) ADD_FAILURE() << "reached " << r.path;
  EXPECT_FALSE(std::filesystem::exists(app_.daily_path));
  EXPECT_EQ(app_.listed_cards(), samples);
  EXPECT_EQ(model_calls_, 0);

  run_steps(steps);  // six hours later the library holds a finished scan
  EXPECT_TRUE(daily_work_done());
  EXPECT_NE(app_.listed_cards(), samples);
}

TEST_F(DailyWorkTest, ALibraryWithAFinishedScanIsRefreshedInTheFirstRound) {
  finished_scan();
  run_steps(refresh_steps(app_));
  EXPECT_TRUE(daily_work_done());
}

}  // namespace
}  // namespace fennix::app
