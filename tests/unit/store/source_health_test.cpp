// The record of health probes: the newest 30 kept per dependency, the newest row first, and the
// time of the newest `ok` kept.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

// Builds a probe whose detail and item count follow from its state: `ok` reports 3 items and other
// states 0. The minute is placed in the time text as it is, so it must stay below 60.
HealthProbe probe(const std::string& id, const std::string& state, int minute) {
  return {id,
          state,
          state + " detail",
          120,
          state == "ok" ? 3 : 0,
          fmt::format("2026-03-17 12:{:02d}:00", minute)};
}

TEST_F(StoreTest, HealthHistoryKeepsTheNewestThirtyPerDependency) {
  store_->create_app_tables();
  store_->add_health_probe(probe("weibo", "refused", 0));
  store_->add_health_probe(probe("hn", "ok", 0));
  // With the ok at minute 0 and the timeout at 35, hn gets 36 probes. Keeping thirty leaves
  // minutes 6 to 35, so the ok drops out.
  for (int minute = 1; minute <= 34; ++minute)
    store_->add_health_probe(probe("hn", "limited", minute));
  store_->add_health_probe(probe("hn", "timeout", 35));

  const Json health = store_->source_health();
  const Json& hn = health["hn"];
  EXPECT_EQ(hn["state"], "timeout");
  EXPECT_EQ(hn["detail"], "timeout detail");
  EXPECT_EQ(hn["latency_ms"], 120);
  EXPECT_EQ(hn["checked_at"], "2026-03-17 12:35:00");
  ASSERT_EQ(hn["history"].size(), 30u);
  EXPECT_EQ(hn["history"][0], "timeout");
  EXPECT_EQ(hn["history"][29], "limited");
  EXPECT_EQ(hn["last_ok_at"], "") << "the ok probe is older than the kept thirty";

  // This probe was added before all of hn's and still survives, so the trimming counts rows per
  // dependency and not over the whole table.
  EXPECT_EQ(health["weibo"]["history"], Json::array({"refused"}));
  store_->add_health_probe(probe("weibo", "ok", 40));
  EXPECT_EQ(store_->source_health()["weibo"]["last_ok_at"], "2026-03-17 12:40:00");
  EXPECT_EQ(store_->source_health()["weibo"]["items"], 3);
}

}  // namespace
}  // namespace fennix::testing
