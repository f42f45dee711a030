// The first-run samples step aside once the library holds a signal of the user's own, come back
// labelled with show_samples, and are recognised in a library seeded before they were marked.
#include <fmt/format.h>

#include <set>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

std::string seed_dir() { return std::string(FENNIX_TEST_DATA) + "/store/seed-basic"; }

std::set<std::string> ids_of(const Json& list) {
  std::set<std::string> out;
  for (const Json& item : list) out.insert(item["id"]);
  return out;
}

std::set<std::string> dated_ids(const Store& store) {
  std::set<std::string> out;
  store.each_dated_signal("2000-01-01", [&](const DatedSignal& sig) { out.insert(sig.id); });
  return out;
}

const Json kOwnSignal = {{"id", "own-1"},
                         {"source", "hn"},
                         {"url", "https://news.ycombinator.com/item?id=9"},
                         {"date", "2026-03-16"},
                         {"title", "I would pay for this"},
                         {"dedupe_key", "own-1"},
                         {"money_level", "L3_paying"},
                         {"signal_score", 10}};

TEST_F(StoreTest, SamplesStepAsideOnceTheUserHasOwnSignalsAndReturnLabelled) {
  ASSERT_TRUE(store_->seed_if_empty(seed_dir()));
  const std::set<std::string> samples = {"sig-seed-001", "sig-seed-002"};
  const std::set<std::string> sample_cards = {"opp-seed-1", "opp-seed-2"};
  // Only samples: they are the library, marked as such, with the seed's meta.
  EXPECT_FALSE(store_->has_own_data());
  EXPECT_EQ(ids_of(store_->signals()), samples);
  EXPECT_EQ(store_->signals()[0]["sample"], true);
  EXPECT_EQ(store_->listed_cards()[0]["sample"], true);
  EXPECT_EQ(store_->stats()["samples"], 2);
  EXPECT_EQ(store_->meta()["review"], "首批数据");

  store_->update_opportunity("opp-seed-1", {}, "我在改这张");
  clock_.set("2026-03-18 09:00:00");
  store_->add_signals(Json::array({kOwnSignal}), "scan-1");
  EXPECT_TRUE(store_->samples_hidden());
  EXPECT_EQ(ids_of(store_->signals()), std::set<std::string>{"own-1"});
  EXPECT_EQ(dated_ids(*store_), std::set<std::string>{"own-1"});
  Json stats = store_->stats();
  EXPECT_EQ(stats["signals"], 1);
  EXPECT_EQ(stats["paying_signals"], 1);
  EXPECT_EQ(stats["samples"], 0);
  EXPECT_EQ(stats["by_source"], (Json{{"hn", 1}}));
  EXPECT_EQ(store_->meta(), (Json{{"date", "2026-03-18"}}));
  // A sample card the user worked on stays, still marked; the others step aside.
  Json cards = store_->listed_cards();
  EXPECT_EQ(ids_of(cards), std::set<std::string>{"opp-seed-1"});
  EXPECT_EQ(cards[0]["sample"], true);
  EXPECT_TRUE(store_->opportunity("opp-seed-2"));

  store_->set_settings({{"show_samples", "1"}});
  EXPECT_FALSE(store_->samples_hidden());
  std::set<std::string> all = samples;
  all.insert("own-1");
  EXPECT_EQ(ids_of(store_->signals()), all);
  EXPECT_EQ(dated_ids(*store_).size(), 3u);
  EXPECT_EQ(ids_of(store_->listed_cards()), sample_cards);
  EXPECT_EQ(store_->stats()["samples"], 2);
  // The date stays the user's own.
  EXPECT_EQ(store_->meta(), (Json{{"date", "2026-03-18"}}));
}

TEST_F(StoreTest, ALibrarySeededBeforeSamplesWereMarkedIsMarkedOnce) {
  ASSERT_TRUE(store_->seed_if_empty(seed_dir()));
  {
    sqlite::Database db = this->db();
    for (const char* table : {"signals", "opportunities"}) {
      db.exec(fmt::format("ALTER TABLE {} DROP COLUMN sample", table));
      db.exec(fmt::format("UPDATE {} SET data = json_remove(data, '$.sample')", table));
    }
  }
  reopen();
  store_->add_signals(Json::array({kOwnSignal}));
  EXPECT_EQ(store_->signals().size(), 3u);  // not marked yet: nothing steps aside
  EXPECT_FALSE(store_->seed_if_empty(seed_dir()));
  EXPECT_EQ(ids_of(store_->signals()), std::set<std::string>{"own-1"});
  store_->set_settings({{"show_samples", "1"}});
  for (const Json& sig : store_->signals())
    EXPECT_EQ(sig.value("sample", false), sig["id"] != "own-1") << sig["id"];
}

}  // namespace
}  // namespace fennix::testing
