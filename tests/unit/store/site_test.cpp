/*
 * Exercises the parts of Store behind a public site: leads, a waitlist, purchase intents, search
 * settings, an audit log, landing pages and request counts. The tests write through store_, then
 * either read back through it or open their own connection with db() to see the raw columns, which
 * is how protected text is told from the plain text the store returns. Rows that the store would
 * not write itself, such as old dates or bulk data, go in by SQL. Time comes from the fixture's
 * fixed clock, so stored dates and windows can be compared exactly.
 */
#include <functional>
#include <optional>
#include <vector>

#include "store/secure.h"
#include "store_fixture.h"
#include "util/text.h"

namespace fennix::testing {
namespace {

// The count is in units, not bytes: repeat("联", 300) is 300 characters but 900 bytes of UTF-8,
// which lets a test tell a limit in characters from one in bytes.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Rows written straight into a table in one transaction, `count` times.
void fill(sqlite::Database& db, const char* insert, int count) {
  // One transaction spares a separate commit for each of up to 2000 inserts. Without the commit()
  // below, the destructor would roll all of them back.
  sqlite::Transaction tx(db);
  for (int i = 0; i < count; ++i) db.run(insert);
  tx.commit();
}

TEST_F(StoreTest, LandingLeadsAreCutProtectedAndReadBackPlain) {
  ASSERT_TRUE(store_->add_landing_lead("opp-a", "记账助手", repeat("联", 300) + "@example.com",
                                       "需要一个自动对账工具", "up", "10.0.0.7"));
  {
    // This inner scope ends the statement and its connection before the store is used again.
    sqlite::Database db = this->db();
    sqlite::Statement row = db.prepare("SELECT contact, need, seen FROM landing_leads");
    ASSERT_TRUE(row.step());
    EXPECT_TRUE(row.text(0).starts_with("dpapi:"));
    EXPECT_TRUE(row.text(1).starts_with("dpapi:"));
    EXPECT_EQ(row.integer(2), 0);
  }
  Json leads = store_->landing_leads();
  ASSERT_EQ(leads.size(), 1u);
  // The cut counts characters: of 300 copies of "联" plus the address, the first 200 characters
  // remain, so the address at the end is gone.
  EXPECT_EQ(leads[0]["contact"], repeat("联", 200));
  EXPECT_EQ(leads[0]["need"], "需要一个自动对账工具");
  EXPECT_EQ(leads[0]["opp_name"], "记账助手");
  EXPECT_EQ(leads[0]["ip"], "10.0.0.7");
  EXPECT_EQ(leads[0]["created_at"], kNow);
}

// Waitlist addresses are kept protected; those a former version kept plain are protected at the
// next use, and every address is still found again.
TEST_F(StoreTest, WaitlistAddressesAreProtectedAndOldOnesAreProtectedToo) {
  {
    sqlite::Database db = this->db();
    // There is no IF NOT EXISTS here, so the test relies on a newly opened store not having
    // created this table yet. The layout has a plain unique email column, and the store must
    // accept it as it finds it.
    db.exec(
        "CREATE TABLE waitlist (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE,"
        " created_at TEXT)");
    db.run("INSERT INTO waitlist (email, created_at) VALUES ('old@x.example', ?)", kNow);
  }
  EXPECT_TRUE(store_->add_to_waitlist("new@x.example"));
  // False means the address was already listed. This one was stored as plain text by the INSERT
  // above, so the duplicate check has to work across the change to protected text.
  EXPECT_FALSE(store_->add_to_waitlist("old@x.example"));
  EXPECT_FALSE(store_->add_to_waitlist("new@x.example"));
  sqlite::Database db = this->db();
  sqlite::Statement rows = db.prepare("SELECT email FROM waitlist ORDER BY id");
  std::vector<std::string> opened;
  while (rows.step()) {
    EXPECT_TRUE(rows.text(0).starts_with("dpapi:")) << rows.text(0);
    opened.push_back(secure::unprotect(rows.text(0)));
  }
  // Exactly two rows, with the old address still first by id: neither repeated call added a row,
  // and protecting the old address kept its place.
  EXPECT_EQ(opened, (std::vector<std::string>{"old@x.example", "new@x.example"}));
}

TEST_F(StoreTest, MarkingLeadsSeenUsesOnlyNumericIds) {
  for (int i = 0; i < 4; ++i) store_->add_landing_lead("opp", "n", "c", "need", "up");
  EXPECT_EQ(store_->unread_landing_leads(), 4);

  using Ids = std::vector<std::string>;
  // Four leads have ids 1 to 4. "x" is dropped without spoiling the rest of the list, so lead 3
  // alone is marked.
  EXPECT_EQ(store_->mark_landing_leads_seen(Ids{"3", "x"}), 1);
  EXPECT_EQ(store_->mark_landing_leads_seen(Ids{"x"}), 0);
  // An empty list marks nothing. That must stay distinct from leaving the argument out, which
  // marks every unread lead, as below.
  EXPECT_EQ(store_->mark_landing_leads_seen(Ids{}), 0);
  // An id has to be numeric as a whole. Taking just the leading 1 would mark one lead, and pasting
  // the text into the SQL would match them all; the result 0 rules out both.
  EXPECT_EQ(store_->mark_landing_leads_seen(Ids{"1) OR (1=1"}), 0);
  EXPECT_EQ(store_->unread_landing_leads(), 3);
  EXPECT_EQ(store_->landing_leads(1)[0]["seen"], 0);
  // The result counts leads that changed: 3, not 4, because lead 3 had already been seen.
  EXPECT_EQ(store_->mark_landing_leads_seen(), 3);
  EXPECT_EQ(store_->unread_landing_leads(), 0);

  EXPECT_EQ(store_->delete_landing_lead(2), 1);
  EXPECT_EQ(store_->delete_landing_lead(99), 0);
  EXPECT_EQ(store_->landing_leads().size(), 3u);
}

TEST_F(StoreTest, ListingLimitsAreClamped) {
  {
    sqlite::Database db = this->db();
    // Each table gets one row more than its cap (501, 301 and 201), so a listing without its cap
    // would return too many rows and fail.
    fill(db, "INSERT INTO landing_leads (contact) VALUES ('c')", 501);
    fill(db, "INSERT INTO chat_intents (question, created_at) VALUES ('q', '2026-03-17')", 301);
    fill(db, "INSERT INTO admin_audit (actor) VALUES ('owner')", 201);
  }
  struct Case {
    const char* what;
    // Wrapping the three listings in one signature lets a single loop check them; the lambdas use
    // the test's store_, so they must not outlive it.
    std::function<Json(int)> list;
    size_t cap;
  };
  const Case cases[] = {
      {"landing_leads", [&](int n) { return store_->landing_leads(n); }, 500},
      {"chat_intents", [&](int n) { return store_->chat_intents(n); }, 300},
      {"audit_log", [&](int n) { return store_->audit_log(n); }, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list(0).size(), 1u) << c.what;
    // A negative limit must be raised to 1 before it reaches the query, since SQLite reads a
    // negative LIMIT as no limit at all.
    EXPECT_EQ(c.list(-5).size(), 1u) << c.what;
    EXPECT_EQ(c.list(10000).size(), c.cap) << c.what;
  }
}

TEST_F(StoreTest, PurchaseIntentsKeepTheNewest2000) {
  {
    sqlite::Database db = this->db();
    // These rows take ids 1 to 2000. The intent added next is the 2001st, so id 1 is dropped: the
    // count stays 2000 and the smallest id becomes 2.
    fill(db, "INSERT INTO chat_intents (question, created_at) VALUES ('old', '2026-03-17')", 2000);
  }
  ASSERT_TRUE(store_->add_chat_intent(repeat("问", 900), 87, "hot-and-then-some-more", "付费,急",
                                      "desktop"));
  sqlite::Database db = this->db();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM chat_intents"), 2000);
  EXPECT_EQ(db.scalar("SELECT MIN(id) FROM chat_intents"), 2);

  Json newest = store_->chat_intents(1)[0];
  EXPECT_EQ(newest["question"], repeat("问", 800));
  EXPECT_EQ(newest["score"], 87);
  // The level given has 22 characters and is cut to 20, losing its final "re".
  EXPECT_EQ(newest["level"], "hot-and-then-some-mo");
  EXPECT_EQ(text::length(newest["level"].get<std::string>()), 20u);
  EXPECT_EQ(newest["source"], "desktop");
}

TEST_F(StoreTest, IntentStatsCoverTheRecentDays) {
  // With no rows the average is 0.0 rather than null, although AVG over nothing is NULL in SQL.
  // The default window is 30 days.
  EXPECT_EQ(store_->chat_intent_stats(),
            (Json{{"total", 0}, {"hot", 0}, {"avg_score", 0.0}, {"days", 30}}));
  {
    sqlite::Database db = this->db();
    db.exec(R"sql(
      INSERT INTO chat_intents (question, score, level, created_at) VALUES
        ('a', 80, 'hot', '2026-03-17 09:00:00'),
        ('b', 45, 'warm', '2026-03-07 12:00:00'),
        ('c', 99, 'hot', '2026-02-01 12:00:00');
    )sql");
  }
  // Thirty days before 17 March is 15 February, so 'c' from 1 February is left out. The average is
  // (80 + 45) / 2 = 62.5.
  EXPECT_EQ(store_->chat_intent_stats(30),
            (Json{{"total", 2}, {"hot", 1}, {"avg_score", 62.5}, {"days", 30}}));
  // Zero days still takes in 'a', written at 09:00 while the clock stands at 12:00, so the window
  // reaches back into the current day instead of starting at this moment.
  EXPECT_EQ(store_->chat_intent_stats(0),
            (Json{{"total", 1}, {"hot", 1}, {"avg_score", 80.0}, {"days", 0}}));
}

TEST_F(StoreTest, SearchSettingsAreTrimmedCutAndProtected) {
  EXPECT_EQ(store_->get_search_config("nobody"), (Json{{"provider", ""}, {"api_key", ""}}));
  store_->save_search_config("tok", "  tavily  ", "  tvly-" + repeat("k", 400) + " ");
  store_->save_search_config("local", "brave", "b-key");
  store_->save_search_config("local", "firecrawl", "fc-key");

  Json tok = store_->get_search_config("tok");
  EXPECT_EQ(tok["provider"], "tavily");
  // Trimming comes before the cut to 300 characters: "tvly-" is 5, leaving 295 for the k's.
  // Cutting first would let the two leading spaces use up part of the limit.
  EXPECT_EQ(tok["api_key"], "tvly-" + repeat("k", 295));
  EXPECT_EQ(store_->get_search_config("local"),
            (Json{{"provider", "firecrawl"}, {"api_key", "fc-key"}}));
  sqlite::Database db = this->db();
  // Two rows for three saves: the second save for "local" replaced the first.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM user_search WHERE api_key LIKE 'dpapi:%'"), 2);
}

TEST_F(StoreTest, AuditEntriesAreCutAndListedNewestFirst) {
  store_->audit("owner", "delete_lead", "lead 3");
  store_->audit(repeat("a", 50), "export", "all", repeat("d", 500), "1.2.3.4");
  Json log = store_->audit_log();
  ASSERT_EQ(log.size(), 2u);
  // Both entries carry the same created_at because the clock stands still, so newest first cannot
  // rest on that column alone. The actor is cut from 50 to 40 characters and the detail from 500
  // to 400.
  EXPECT_EQ(log[0], (Json{{"actor", repeat("a", 40)},
                          {"action", "export"},
                          {"target", "all"},
                          {"detail", repeat("d", 400)},
                          {"ip", "1.2.3.4"},
                          {"created_at", kNow}}));
  EXPECT_EQ(log[1]["action"], "delete_lead");
  EXPECT_EQ(log[1]["detail"], "");
}

TEST_F(StoreTest, LandingPagesKeepTheLatestSnapshot) {
  // An object without an id and an element that is not an object are passed over, without failing
  // the save of the page beside them.
  store_->save_landing_pages(
      Json::array({Json{{"id", "opp-a"}, {"name_zh", "v1"}}, Json{{"name_zh", "no id"}}, "junk"}));
  store_->save_landing_pages(Json::array({Json{{"id", "opp-a"}, {"name_zh", "v2"}}}));
  std::optional<Json> page = store_->landing_page("opp-a");
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["name_zh"], "v2");
  EXPECT_FALSE(store_->landing_page("opp-b"));
  sqlite::Database db = this->db();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM landing_pages"), 1);
}

// Request counts are per client, bucket and minute, and the minutes that have ended are dropped.
TEST_F(StoreTest, RequestCountsArePerClientBucketAndWindow) {
  const auto count = [&](const char* client, const char* bucket) {
    // The result is optional; -1 stands for an empty one, so that it can never pass for a real
    // count.
    return store_->count_request(client, bucket, 60).value_or(-1);
  };
  EXPECT_EQ(count("10.0.0.7", "scan"), 1);
  EXPECT_EQ(count("10.0.0.7", "scan"), 2);
  EXPECT_EQ(count("10.0.0.7", "chat"), 1);
  EXPECT_EQ(count("10.0.0.8", "scan"), 1);
  // Still inside the 60 seconds that began at 12:00:00, so the count goes on to 3. One second
  // later a new window starts at 1.
  clock_.set("2026-03-17 12:00:59");
  EXPECT_EQ(count("10.0.0.7", "scan"), 3);
  clock_.set("2026-03-17 12:01:00");
  EXPECT_EQ(count("10.0.0.7", "scan"), 1);
  clock_.set("2026-03-17 12:03:00");
  EXPECT_EQ(count("10.0.0.7", "scan"), 1);
  // The rows of the 12:00 window, including those of the other client and bucket, and the one of
  // 12:01 are gone; the row for 12:03 is left.
  EXPECT_EQ(this->db().scalar("SELECT count(*) FROM request_counts"), 1);
}

}  // namespace
}  // namespace fennix::testing
