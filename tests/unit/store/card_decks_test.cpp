// The radar's card list across refreshes: the cards a user worked on stay listed, every earlier
// list stays as a deck that can be made current again, and no card stops being reachable.
#include <fmt/format.h>

#include <functional>
#include <vector>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

constexpr const char* kPrefix = "live-20260317-";

std::string seed_dir() { return std::string(FENNIX_TEST_DATA) + "/store/seed-basic"; }

std::vector<std::string> ids_of(const Json& cards) {
  std::vector<std::string> out;
  for (const Json& card : cards) out.push_back(card["id"]);
  return out;
}

std::vector<std::string> kept_of(const Json& cards) {
  std::vector<std::string> out;
  for (const Json& card : cards)
    if (card.value("kept", false)) out.push_back(card["id"]);
  return out;
}

class CardDecksTest : public StoreTest {
 protected:
  // Two fresh live cards as a refresh makes them, with the ids they were stored under.
  std::vector<std::string> refresh(const std::string& made_by = "手动刷新") {
    Json cards = Json::array();
    for (int n = 1; n <= 2; ++n)
      cards.push_back({{"id", fmt::format("{}{:02d}", kPrefix, n)},
                       {"name_zh", "卡 " + std::to_string(n)},
                       {"status", "待验证"}});
    return ids_of(store_->replace_live_opportunities(cards, kPrefix, made_by));
  }
};

TEST_F(CardDecksTest, EveryKindOfWorkKeepsACardListedUntilItIsGivenUp) {
  ASSERT_TRUE(store_->seed_if_empty(seed_dir()));
  struct Work {
    const char* what;
    std::function<void(Store&, const std::string&)> apply;
  };
  const std::vector<Work> works = {
      {"status", [](Store& s, const std::string& id) { s.update_opportunity(id, "验证中"); }},
      {"notes", [](Store& s, const std::string& id) { s.update_opportunity(id, {}, "周三约访"); }},
      {"experiment",
       [](Store& s, const std::string& id) {
         s.save_experiment(id, {{"replies", 1}});
       }},
      {"linked evidence",
       [](Store& s, const std::string& id) {
         s.link_signal_to_opportunity(id, {{"signal_id", "sig-seed-002"}, {"added_by_user", true}});
       }},
      {"starred evidence",
       [](Store& s, const std::string& id) {
         s.link_signal_to_opportunity(id, {{"signal_id", "sig-seed-001"}});
         s.update_signal_status("sig-seed-001", "starred");
       }},
      {"lead",
       [](Store& s, const std::string& id) { s.add_landing_lead(id, "卡", "a@b.c", "", "want"); }},
  };
  for (const Work& work : works) {
    SCOPED_TRACE(work.what);
    std::vector<std::string> ids = refresh();
    work.apply(*store_, ids[0]);
    std::vector<std::string> next = refresh();
    Json listed = store_->listed_cards();
    EXPECT_EQ(kept_of(listed), std::vector<std::string>{ids[0]}) << listed.dump();
    EXPECT_EQ(listed.size(), 3u);
    // Given up, the card leaves the list; it still opens by id.
    store_->update_opportunity(ids[0], "已放弃");
    store_->update_signal_status("sig-seed-001", "new");
    EXPECT_EQ(ids_of(store_->listed_cards()), next);
    EXPECT_TRUE(store_->opportunity(ids[0]));
  }
}

TEST_F(CardDecksTest, EarlierListsAreDecksThatCanBeMadeCurrentAgain) {
  ASSERT_TRUE(store_->seed_if_empty(seed_dir()));
  // The seed's own status is no work of the user's; a status the user set is.
  store_->update_opportunity("opp-seed-2", "验证中");
  EXPECT_TRUE(store_->decks().empty());
  EXPECT_EQ(ids_of(store_->listed_cards()), (std::vector<std::string>{"opp-seed-1", "opp-seed-2"}));

  std::vector<std::string> first = refresh();
  std::vector<std::string> second = refresh("每 6 小时自动刷新");
  EXPECT_EQ(first, (std::vector<std::string>{"live-20260317-01", "live-20260317-02"}));
  EXPECT_EQ(second, (std::vector<std::string>{"live-20260317-03", "live-20260317-04"}));
  Json listed = store_->listed_cards();
  EXPECT_EQ(ids_of(listed),
            (std::vector<std::string>{"live-20260317-03", "live-20260317-04", "opp-seed-2"}));
  EXPECT_EQ(kept_of(listed), std::vector<std::string>{"opp-seed-2"});

  std::vector<CardDeck> decks = store_->decks();
  ASSERT_EQ(decks.size(), 3u);
  EXPECT_EQ(decks[0].made_by, "每 6 小时自动刷新");
  EXPECT_EQ(decks[0].card_ids, second);
  EXPECT_EQ(decks[1].card_ids, first);
  EXPECT_EQ(decks[2].made_by, "首次启动时的列表");
  EXPECT_EQ(decks[2].card_ids, (std::vector<std::string>{"opp-seed-1", "opp-seed-2"}));

  ASSERT_TRUE(store_->restore_deck(decks[1].id));
  EXPECT_EQ(ids_of(store_->listed_cards()),
            (std::vector<std::string>{"live-20260317-01", "live-20260317-02", "opp-seed-2"}));
  decks = store_->decks();
  EXPECT_EQ(decks.size(), 4u);
  EXPECT_EQ(decks[0].made_by, "恢复 2026-03-17 12:00:00 的列表");
  // Restoring the current deck changes nothing; an unknown deck is refused.
  EXPECT_TRUE(store_->restore_deck(decks[0].id));
  EXPECT_EQ(store_->decks().size(), 4u);
  EXPECT_FALSE(store_->restore_deck(999));

  for (const char* id : {"live-20260317-03", "opp-seed-1"})
    EXPECT_TRUE(store_->opportunity(id));
  EXPECT_EQ(store_->stats()["opportunities"], 3);
}

}  // namespace
}  // namespace fennix::testing
