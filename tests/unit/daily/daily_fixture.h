// Shared set-up of the daily-work tests: a store on a temporary folder, the clock standing at
// 2024-09-15 12:00, and every outside service pointed at one local fake that knows no path, so
// hot topics and web research find nothing unless a test registers answers.
#pragma once

#include <gtest/gtest.h>

#include "collect/hotspots.h"
#include "daily/daily.h"
#include "store/store.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace fennix::testing {

class DailyWorkTest : public ::testing::Test {
 protected:
  DailyWorkTest() {
    hotspots::clear_cache();
    daily::clear_cache();
  }
  ~DailyWorkTest() override {
    hotspots::clear_cache();
    daily::clear_cache();
  }

  static Json signal(const std::string& id, const std::string& title, int score,
                     const std::string& url, const std::string& money = "无") {
    return {{"id", id},
            {"title", title},
            {"pain_zh", title + "，每次都要手动处理，客户也抱怨"},
            {"url", url},
            {"signal_score", score},
            {"platform", "V2EX"},
            {"region", "cn"},
            {"persona", "小卖家"},
            {"money_signal", money}};
  }

  ManualClock clock_;
  FakeUpstream outside_;
  EndpointsOverride endpoints_ = EndpointsOverride::all(outside_.base());
  TempDir dir_;
  Store store_{(dir_.path() / "fennix.db").string()};
};

}  // namespace fennix::testing
