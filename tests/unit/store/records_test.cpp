#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

// A complete record that the store accepts as it is. The link and the dedupe key are built from
// the id, so two records collide only when a test overrides one of these fields.
Json signal(const std::string& id, Json extra = Json::object()) {
  Json sig = {{"id", id},
              {"source", "hn"},
              {"platform", "Hacker News"},
              {"url", "https://example.com/" + id},
              {"date", "2026-03-01"},
              {"lang", "en"},
              {"title", "Need " + id},
              {"money_level", "L1_time_cost"},
              {"confidence", "medium"},
              {"status", "new"},
              {"dedupe_key", "key-" + id},
              {"signal_score", 40}};
  // Replaces a default or adds a new field: signal("b", {{"dedupe_key", "shared"}}) keeps
  // everything but the key.
  for (const auto& [key, value] : extra.items()) sig[key] = value;
  return sig;
}

// Keeps the order of the list, so comparing the result also checks the ranking.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& item : list) ids.push_back(item["id"]);
  return ids;
}

using Ids = std::vector<std::string>;

// The return value counts the records actually added, not the ones passed in.
TEST_F(StoreTest, SignalsAreStoredOncePerIdAndDuplicateKey) {
  EXPECT_EQ(store_->add_signals(Json::array({signal("a")})), 1);
  EXPECT_EQ(store_->add_signals(Json::array({signal("a")})), 0);
  // Both records are in one batch, so the duplicate check must also see rows added a moment
  // earlier. The first one wins, as the title check below confirms.
  EXPECT_EQ(store_->add_signals(
                Json::array({signal("b", {{"dedupe_key", "shared"}, {"title", "first"}}),
                             signal("c", {{"dedupe_key", "shared"}, {"title", "second"}})})),
            1);
  // A bare number and an object without an id are skipped without failing the batch, and "d" after
  // them is still stored.
  EXPECT_EQ(store_->add_signals(Json::array({42, Json{{"title", "no id"}}, signal("d")})), 1);
  // Without a key of their own, records fall back to their id and do not collide.
  EXPECT_EQ(store_->add_signals(Json::array(
                {signal("e", {{"dedupe_key", ""}}), signal("f", {{"dedupe_key", ""}})})),
            2);
  EXPECT_EQ(ids_of(store_->signals()), (Ids{"a", "b", "d", "e", "f"}));
  EXPECT_EQ(store_->signals()[1]["title"], "first");
  EXPECT_EQ(store_->stats()["signals"], 5);
}

// Neither region nor lang tells cn1 apart by hand here: the record has no region at all, and "cn"
// must come from the store.
TEST_F(StoreTest, MissingRegionIsFilledAndStored) {
  store_->add_signals(Json::array({signal("cn1", {{"source", "weibo"}, {"platform", "微博热搜"}}),
                                   signal("kept", {{"region", "cn"}})}),
                      "scan0001");
  Json listed = store_->signals();
  EXPECT_EQ(listed[0]["region"], "cn");
  EXPECT_EQ(listed[1]["region"], "cn");
  EXPECT_EQ(listed[0]["scan_id"], "scan0001");
  sqlite::Database db = this->db();
  // Reads the stored JSON itself, because the listing alone could not show whether the region was
  // saved or only filled in on reading.
  sqlite::Statement row = db.prepare("SELECT data FROM signals WHERE id = 'cn1'");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(json::parse(row.text(0))->value("region", ""), "cn");
}

// Rank is by score, then by newer date. "low" and "high" have the same link once spaces are
// trimmed, so 80 beats 60 and "low" goes. Empty links are not treated as equal, so both nolink
// records stay. A moderation marker hides a record only at the start of the title, whatever its
// case or leading spaces, which is why "mention" is listed at the default score of 40.
TEST_F(StoreTest, ListingRanksHidesModeratedAndKeepsOneSignalPerLink) {
  store_->add_signals(Json::array({
      signal("low", {{"signal_score", 60}, {"url", " https://same.example/post "}}),
      signal("high", {{"signal_score", 80}, {"url", "https://same.example/post"}}),
      signal("older", {{"signal_score", 50}, {"date", "2026-01-01"}}),
      signal("newer", {{"signal_score", 50}, {"date", "2026-02-01"}}),
      signal("nolink1", {{"signal_score", 10}, {"url", ""}, {"date", "2026-03-02"}}),
      signal("nolink2", {{"signal_score", 10}, {"url", ""}}),
      signal("deleted", {{"title", "[Deleted by user]"}}),
      signal("removed", {{"title", "  [REMOVED] by mod"}}),
      signal("dupe", {{"title", "[dupe] of another"}}),
      signal("mention", {{"title", "Post that mentions [deleted] later"}}),
  }));
  EXPECT_EQ(ids_of(store_->signals()),
            (Ids{"high", "newer", "older", "mention", "nolink1", "nolink2"}));
  Json stats = store_->stats();
  // Hidden and folded records remain stored: ten went in, six are listed, and the counts still say
  // ten.
  EXPECT_EQ(stats["signals"], 10);
  EXPECT_EQ(stats["by_source"]["hn"], 10);
}

TEST_F(StoreTest, ListingFiltersAreBoundValues) {
  store_->add_signals(Json::array({signal("a", {{"source", "reddit"}}),
                                   signal("b", {{"money_level", "L3_paying"}})}),
                      "scan0001");
  store_->add_signals(Json::array({signal("c")}));
  store_->update_signal_status("c", "starred");

  struct Case {
    SignalFilter filter;
    Ids ids;
  };
  // The fields are source, status, money level and scan id, and an empty one does not filter.
  // Filled fields must all match: "hn" with scan0001 gives only "b", although "c" is from hn too.
  // The last source contains a quote and an OR, which must be compared as plain text and so match
  // nothing.
  const Case cases[] = {
      {{"reddit", "", "", ""}, {"a"}},     {{"", "starred", "", ""}, {"c"}},
      {{"", "", "L3_paying", ""}, {"b"}},  {{"", "", "", "scan0001"}, {"a", "b"}},
      {{"hn", "", "", "scan0001"}, {"b"}}, {{"hn' OR '1'='1", "", "", ""}, {}},
  };
  for (const Case& c : cases) {
    Json listed = store_->signals(c.filter);
    std::vector<std::string> ids = ids_of(listed);
    // Only membership is tested here, so the listing order is taken out of the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.filter.source << c.filter.status << c.filter.scan_id;
  }
  EXPECT_EQ(store_->signals(cases[1].filter)[0]["status"], "starred");
  // Unlike an empty filter field, an empty scan id selects nothing here, not even "c", which was
  // stored without a scan.
  EXPECT_EQ(store_->signals_by_scan("").size(), 0u);
  EXPECT_EQ(store_->signals_by_scan("scan0001").size(), 2u);
  EXPECT_FALSE(store_->update_signal_status("missing", "starred"));
}

// Two of the four items count: the card without an id and the bare 7 are skipped.
TEST_F(StoreTest, CardsAreReplacedWholeAndListedById) {
  EXPECT_EQ(store_->upsert_opportunities(Json::array(
                {Json{{"id", "opp-b"}, {"name_zh", "B"}},
                 Json{{"id", "opp-a"}, {"name_zh", "A"}, {"status", "已验证"}, {"notes", "n"}},
                 Json{{"name_zh", "no id"}}, 7})),
            2);
  {
    sqlite::Database db = this->db();
    // Written directly because the row has to hold broken JSON; the listing must leave it out and
    // still return the other cards.
    db.run("INSERT INTO opportunities (id, data) VALUES ('opp-c', '{broken')");
  }
  Json cards = store_->opportunities();
  ASSERT_EQ(ids_of(cards), (Ids{"opp-a", "opp-b"}));
  EXPECT_EQ(cards[0]["status"], "已验证");
  // opp-b came without these fields, so the store supplied the starting status, empty notes and
  // the current time.
  EXPECT_EQ(cards[1]["status"], "待验证");
  EXPECT_EQ(cards[1]["notes"], "");
  EXPECT_EQ(cards[1]["updated_at"], kNow);

  EXPECT_TRUE(store_->update_opportunity("opp-b", "进行中", "打了三个电话"));
  // With nullopt the status stays as the previous call set it, and only the notes change.
  EXPECT_TRUE(store_->update_opportunity("opp-b", std::nullopt, "只改备注"));
  EXPECT_FALSE(store_->update_opportunity("opp-x", "进行中"));
  cards = store_->opportunities();
  EXPECT_EQ(cards[1]["status"], "进行中");
  EXPECT_EQ(cards[1]["notes"], "只改备注");

  store_->upsert_opportunities(Json::array({Json{{"id", "opp-b"}, {"name_zh", "B2"}}}));
  cards = store_->opportunities();
  EXPECT_EQ(cards[1]["name_zh"], "B2");
  // The new card names no status, so the one set by update_opportunity is gone and the default is
  // back. Replacing does not merge.
  EXPECT_EQ(cards[1]["status"], "待验证");
}

// Refusals are reported as an object with ok false and a message, not by an exception.
TEST_F(StoreTest, EvidenceIsLinkedOncePerSignal) {
  store_->upsert_opportunities(Json::array(
      {Json{{"id", "opp-a"},
            {"evidence", Json::array({Json{{"signal_id", "s0"}}})},
            {"evidence_check", Json{{"verified_count", 1}, {"evidence_strength", "weak"}}}}}));
  {
    sqlite::Database db = this->db();
    db.run("INSERT INTO opportunities (id, data) VALUES ('opp-broken', 'not json')");
  }
  Json evidence = {{"signal_id", "s1"}, {"url", "https://example.com/s1"}, {"quote", "q"}};

  EXPECT_EQ(store_->link_signal_to_opportunity("opp-x", evidence),
            (Json{{"ok", false}, {"error", "机会卡不存在"}}));
  EXPECT_EQ(store_->link_signal_to_opportunity("opp-broken", evidence),
            (Json{{"ok", false}, {"error", "机会卡数据损坏"}}));
  // The card already had s0, so adding s1 makes two.
  EXPECT_EQ(store_->link_signal_to_opportunity("opp-a", evidence),
            (Json{{"ok", true}, {"opp_id", "opp-a"}, {"evidence_count", 2}}));
  // The same signal_id again is refused, and the size check below shows that the evidence did not
  // grow.
  EXPECT_EQ(store_->link_signal_to_opportunity("opp-a", evidence),
            (Json{{"ok", false}, {"error", "这条信号已经在该机会卡证据里"}}));

  Json card = store_->opportunities()[0];
  EXPECT_EQ(card["evidence"].size(), 2u);
  // One link raised verified_count from 1 to 2 and started user_added at 1. The strength is left
  // as it was.
  EXPECT_EQ(card["evidence_check"],
            (Json{{"verified_count", 2}, {"evidence_strength", "weak"}, {"user_added", 1}}));
}

TEST_F(StoreTest, ExperimentsMergeIntoTheStoredRow) {
  Json steps = Json::array({"发 20 条私信", "收集回复"});
  store_->save_experiment("opp-a", {{"steps", steps}, {"note", "先试"}, {"result", "running"}});
  std::string started = kNow;
  // Moves the clock an hour on, so that started_at, which must stay at the first save, can be told
  // from updated_at.
  clock_.advance(3600);
  EXPECT_EQ(store_->save_experiment("opp-a", {{"replies", "3"}}),
            (Json{{"ok", true}, {"opp_id", "opp-a"}}));

  Json exp = store_->experiments()["opp-a"];
  EXPECT_EQ(exp["steps"], steps);
  EXPECT_EQ(exp["note"], "先试");
  EXPECT_EQ(exp["result"], "running");
  // The reply count was sent as the text "3" and is stored as a number. prepays was never sent and
  // starts at 0.
  EXPECT_EQ(exp["replies"], 3);
  EXPECT_EQ(exp["prepays"], 0);
  EXPECT_EQ(exp["started_at"], started);
  EXPECT_EQ(exp["updated_at"], "2026-03-17 13:00:00");

  // The three kinds of "nothing" differ: an empty array replaces the steps, empty text sets a
  // count to 0, and null leaves the stored note alone.
  store_->save_experiment("opp-a", {{"steps", Json::array()}, {"replies", ""}, {"note", nullptr}});
  exp = store_->experiments()["opp-a"];
  EXPECT_EQ(exp["steps"], Json::array());
  EXPECT_EQ(exp["replies"], 0);
  EXPECT_EQ(exp["note"], "先试");

  // Text that is not a number is rejected with an exception, and the stored count keeps its value.
  EXPECT_THROW(store_->save_experiment("opp-a", {{"prepays", "two"}}), std::invalid_argument);
  EXPECT_EQ(store_->experiments()["opp-a"]["prepays"], 0);
}

TEST_F(StoreTest, ScansAndReportsListNewestFirst) {
  EXPECT_TRUE(store_->latest_scan().is_null());
  store_->add_scan("aaaa0001", {"hn", "reddit"}, "keyword", "记账, 发票");
  // Starting a scan also records its time in the settings.
  EXPECT_EQ(store_->get_settings()["last_scan"], kNow);
  clock_.advance(60);
  store_->add_scan("aaaa0002", {"v2ex"});
  store_->finish_scan("aaaa0002", 4, {"HN「x」失败: timed out"}, "结论");
  {
    sqlite::Database db = this->db();
    // Puts text that is not JSON into errors; the listing must turn it into an empty array and not
    // fail.
    db.run("UPDATE scans SET errors = 'oops' WHERE id = 'aaaa0001'");
  }

  Json scans = store_->scans();
  ASSERT_EQ(ids_of(scans), (Ids{"aaaa0002", "aaaa0001"}));
  EXPECT_EQ(scans[0]["status"], "done");
  EXPECT_EQ(scans[0]["added"], 4);
  EXPECT_EQ(scans[0]["errors"], Json::array({"HN「x」失败: timed out"}));
  EXPECT_EQ(scans[0]["summary"], "结论");
  EXPECT_EQ(scans[0]["mode"], "auto");
  EXPECT_EQ(scans[1]["sources"], "hn,reddit");
  EXPECT_EQ(scans[1]["keywords"], "记账, 发票");
  EXPECT_EQ(scans[1]["errors"], Json::array());
  EXPECT_EQ(store_->latest_scan()["id"], "aaaa0002");
  EXPECT_EQ(store_->scans(1).size(), 1u);

  // The clock does not move between the two reports, so time alone cannot decide that b.html comes
  // first.
  store_->add_report("a.md", "/r/a.md");
  store_->add_report("b.html", "/r/b.html");
  Json reports = store_->reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["name"], "b.html");
  EXPECT_EQ(reports[0]["path"], "/r/b.html");
}

TEST_F(StoreTest, StatsCountTheRawTables) {
  store_->add_signals(Json::array({
      signal("a", {{"confidence", "high"}, {"money_level", "L3_paying"}}),
      signal("b", {{"money_level", "L2_explicit_wtp"}, {"source", "v2ex"}}),
      signal("c", {{"title", "[deleted]"}, {"confidence", "high"}}),
      signal("d", {{"money_level", "L3_paying"}, {"confidence", "low"}}),
  }));
  store_->upsert_opportunities(Json::array({Json{{"id", "o"}}}));
  Json stats = store_->stats();
  EXPECT_EQ(stats["signals"], 4);
  EXPECT_EQ(stats["high_confidence"], 2);
  EXPECT_EQ(stats["paying_signals"], 3);
  EXPECT_EQ(stats["opportunities"], 1);
  EXPECT_EQ(stats["by_source"], (Json{{"hn", 3}, {"v2ex", 1}}));
  EXPECT_EQ(stats["by_money"],
            (Json{{"L3_paying", 2}, {"L1_time_cost", 1}, {"L2_explicit_wtp", 1}}));
}

TEST_F(StoreTest, LibraryVersionMovesWithEveryWriteTheListsAreMadeOf) {
  store_->add_signals(Json::array({signal("s-1")}));
  store_->upsert_opportunities(Json::array({{{"id", "opp-a"}, {"name_zh", "卡"}}}));
  struct Write {
    const char* what;
    std::function<void(Store&)> write;
    bool moves;
  };
  const std::vector<Write> writes{
      {"a signal added", [](Store& s) { s.add_signals(Json::array({signal("s-2")})); }, true},
      {"a signal starred", [](Store& s) { s.update_signal_status("s-1", "starred"); }, true},
      {"a card rewritten",
       [](Store& s) {
         s.upsert_opportunities(Json::array({{{"id", "opp-a"}, {"name_zh", "新"}}}));
       },
       true},
      {"a card's notes", [](Store& s) { s.update_opportunity("opp-a", std::nullopt, "先问"); },
       true},
      {"a new deck",
       [](Store& s) {
         s.replace_live_opportunities(Json::array({{{"id", "x-1"}}}), "live-", "扫描");
       },
       true},
      {"an experiment",
       [](Store& s) {
         s.save_experiment("opp-a", {{"replies", 1}});
       },
       true},
      {"a lead", [](Store& s) { s.add_landing_lead("opp-a", "卡", "a@b.c", "", "want"); }, true},
      {"the leads seen", [](Store& s) { s.mark_landing_leads_seen(); }, true},
      {"the samples shown",
       [](Store& s) {
         s.set_settings({{"show_samples", "1"}});
       },
       true},
      {"another setting",
       [](Store& s) {
         s.set_settings({{"theme", "light"}});
       },
       false},
      {"reads only",
       [](Store& s) {
         s.listed_cards();
         s.signals();
         s.stats();
       },
       false},
  };
  for (const Write& w : writes) {
    const std::string before = store_->library_version();
    w.write(*store_);
    EXPECT_EQ(store_->library_version() != before, w.moves) << w.what;
  }
  // A writer of another process sharing the file moves it too.
  const std::string before = store_->library_version();
  Store(db_path()).add_signals(Json::array({signal("s-3")}));
  EXPECT_NE(store_->library_version(), before);
}

}  // namespace
}  // namespace fennix::testing
