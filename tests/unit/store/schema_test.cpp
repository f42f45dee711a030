/*
 * Opens real databases through the store and checks what opening leaves in them: tables, columns
 * and indexes, rows carried over from an older layout, settings and secrets, and the state of
 * interrupted scans. Most cases act through store_ and then look at the same database over a
 * second, raw connection from db(), so they see what was stored and not only what the store
 * reports. reopen() stands for a program restart, which is when upgrades and rewrites are
 * expected. Raw connections opened before a reopen() sit in a block of their own, so that they are
 * closed first.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "store/secure.h"
#include "store_fixture.h"

namespace fennix::testing {
namespace {

using Columns = std::vector<std::string>;

Columns columns_of(sqlite::Database& db, const std::string& table) {
  Columns out;
  sqlite::Statement rows = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid", table);
  while (rows.step()) out.push_back(rows.text(0));
  return out;
}

// Names starting with sqlite_ are SQLite's own, such as the sequence table behind AUTOINCREMENT
// and the automatic indexes of primary keys, and would differ from a hand-written list. The order
// by name lets callers compare with a sorted vector.
std::vector<std::string> names_of(sqlite::Database& db, const char* type) {
  std::vector<std::string> out;
  sqlite::Statement rows = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
      type);
  while (rows.step()) out.push_back(rows.text(0));
  return out;
}

// Everything that describes the file: schema text and the row count of every table.
std::string snapshot(sqlite::Database& db) {
  std::string out;
  // Unlike names_of, this query has no filter on type or name, so a changed index shows up too.
  // The fixed order makes two snapshots of an unchanged database equal as strings.
  sqlite::Statement rows = db.prepare("SELECT name, sql FROM sqlite_master ORDER BY name");
  while (rows.step()) out += rows.text(0) + ": " + rows.text(1) + "\n";
  for (const std::string& table : names_of(db, "table")) {
    // An identifier cannot be bound as a parameter, so the table name is quoted into the
    // statement.
    out += table + " rows " + std::to_string(db.scalar("SELECT COUNT(*) FROM \"" + table + "\"")) +
           "\n";
  }
  return out;
}

// A file that does not exist reads as an empty string, so callers may ask for side files that
// SQLite has not created.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(StoreTest, FreshDatabaseHasEveryTableColumnAndIndex) {
  store_->create_app_tables();
  // The check is exact in both directions: a missing, renamed or moved column fails in columns_of,
  // and a table absent from this map fails in the comparison of names below. A schema change
  // therefore has to be entered here as well.
  const std::map<std::string, Columns> expected = {
      {"signals",
       {"id", "dedupe_key", "source", "platform", "lang", "date", "money_level", "confidence",
        "signal_score", "cluster", "status", "data", "created_at", "scan_id", "sample"}},
      {"opportunities", {"id", "data", "status", "notes", "updated_at", "sample"}},
      {"settings", {"key", "value"}},
      {"scans",
       {"id", "started_at", "finished_at", "sources", "added", "errors", "status", "mode",
        "keywords", "summary"}},
      {"reports", {"id", "name", "path", "created_at"}},
      {"admin_audit", {"id", "actor", "action", "target", "detail", "ip", "created_at"}},
      {"landing_leads",
       {"id", "opp_id", "opp_name", "contact", "need", "vote", "ip", "seen", "created_at"}},
      {"request_counts", {"client", "bucket", "window_start", "n"}},
      {"chat_intents", {"id", "question", "score", "level", "labels", "source", "created_at"}},
      {"user_search", {"token", "provider", "api_key", "updated_at"}},
      {"landing_pages", {"id", "data", "updated_at"}},
      {"card_decks", {"id", "created_at", "made_by", "card_ids"}},
      {"experiments",
       {"opp_id", "steps", "replies", "prepays", "result", "note", "started_at", "updated_at"}},
      {"experiment_counts", {"id", "opp_id", "replies", "prepays", "recorded_at"}},
      {"chat_history", {"id", "token", "role", "content", "sources", "created_at"}},
      {"focus_items", {"token", "type", "title", "url", "created_at", "count"}},
      {"feedback", {"id", "token", "title", "url", "vote", "created_at"}},
      {"events", {"id", "token", "event", "title", "created_at"}},
      {"user_llm", {"token", "base", "model", "key", "updated_at"}},
      {"scan_history",
       {"id", "token", "scan_id", "summary", "signals", "window_desc", "created_at"}},
      {"scan_status", {"process", "status", "written_at"}},
      {"source_health",
       {"id", "source_id", "state", "detail", "latency_ms", "items", "checked_at", "origin"}},
      {"signals_fts", {"title", "quote", "pain", "pain_zh", "persona", "money_signal", "platform"}},
      {"signal_bands", {"band", "signal"}},
      {"signal_facts",
       {"rowid", "group_id", "score", "day", "source", "money", "region", "status", "scanned",
        "sample", "hidden"}},
      {"search_index_state", {"version", "built"}},
      {"watch_rules",
       {"id", "token", "name", "query", "sources", "min_money", "min_score", "region", "delivery",
        "enabled", "feed_key", "created_at", "last_sent_at", "last_error", "digested_on"}},
      {"watch_matches",
       {"id", "rule_id", "signal_id", "matched_at", "state", "attempts", "next_attempt_at", "error",
        "sent_at", "read"}},
      {"library_changes", {"id", "changes"}},
      {"schema_version", {"version"}},
  };
  // The local variable hides the fixture's db(), so the call needs this-> to reach the method and
  // not the variable being initialised.
  sqlite::Database db = this->db();
  std::vector<std::string> tables;
  for (const auto& [table, columns] : expected) {
    tables.push_back(table);
    EXPECT_EQ(columns_of(db, table), columns) << table;
  }
  // FTS5 keeps the index in tables of its own (PostgreSQL has no FTS5).
  if (!on_postgresql())
    for (const char* shadow : {"config", "content", "data", "docsize", "idx"})
      tables.push_back(std::string("signals_fts_") + shadow);
  // The map yields its keys in order, but the shadow tables were appended at the end, after
  // watch_rules. Sorting puts signals_fts_config and the others where the query's ORDER BY has
  // them.
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(names_of(db, "table"), tables);
  EXPECT_EQ(names_of(db, "index"),
            (std::vector<std::string>{
                "idx_chat_history_token", "idx_chat_intents_created", "idx_experiment_counts_opp",
                "idx_landing_leads_opp", "idx_signal_facts_group", "idx_signals_dedupe",
                "idx_signals_money", "idx_signals_rank", "idx_signals_scan", "idx_signals_source",
                "idx_signals_status", "idx_source_health_source", "idx_watch_matches_state",
                "idx_watch_rules_token"}));
}

TEST_F(StoreTest, ADatabaseOfANewerProgramIsNotOpenedAndSaysToUpgrade) {
  // The version goes from 1 to 2, one more than the program knows, which are the two numbers in
  // the expected message. The tables stay as they were, so the number alone must cause the
  // refusal.
  db().run("UPDATE schema_version SET version = version + 1");
  store_.reset();
  try {
    Store newer(db_path());
    // Reached only if the constructor returns. An exception of another type than runtime_error is
    // not caught below and fails the test too.
    FAIL() << "opened a database of a newer schema";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "启动失败：这个数据库由更新版本的 Tolvane 建立（数据库版本 2，本程序只认识到版本 "
              "1）：请先把程序升级到最新版本再启动");
  }
  // A plain connection skips the version check of Store, so it can still put the number back. The
  // database then opens again, which shows that the refused attempt did no harm to it.
  store::connect(db_path()).run("UPDATE schema_version SET version = 1");
  EXPECT_NO_THROW(reopen());
}

TEST_F(StoreTest, OlderDatabaseGainsColumnsWithoutLosingRowsAndSecondOpenChangesNothing) {
  SQLITE_ONLY();
  store_.reset();
  // The store is closed before its directory goes, and removing the whole directory also takes the
  // journal files that could otherwise be applied to the new database. SQLite creates a missing
  // file but not a missing directory, hence the next line.
  std::filesystem::remove_all(std::filesystem::path(db_path()).parent_path());
  std::filesystem::create_directories(std::filesystem::path(db_path()).parent_path());
  {
    sqlite::Database old(db_path());
    // An older layout with one row in each table. It has no signals.scan_id or sample, no
    // landing_leads.seen, no mode, keywords or summary in scans, and no schema_version table at
    // all.
    old.exec(R"sql(
      CREATE TABLE signals (id TEXT PRIMARY KEY, dedupe_key TEXT, source TEXT, platform TEXT,
        lang TEXT, date TEXT, money_level TEXT, confidence TEXT, signal_score INTEGER,
        cluster TEXT, status TEXT DEFAULT 'new', data TEXT NOT NULL, created_at TEXT);
      CREATE UNIQUE INDEX idx_signals_dedupe ON signals(dedupe_key);
      CREATE TABLE landing_leads (id INTEGER PRIMARY KEY AUTOINCREMENT, opp_id TEXT,
        opp_name TEXT, contact TEXT, need TEXT, vote TEXT, ip TEXT, created_at TEXT);
      CREATE TABLE scans (id TEXT PRIMARY KEY, started_at TEXT, finished_at TEXT, sources TEXT,
        added INTEGER DEFAULT 0, errors TEXT, status TEXT DEFAULT 'running');
      INSERT INTO signals (id, dedupe_key, source, signal_score, data)
        VALUES ('s1', 'k1', 'hn', 50, '{"id":"s1","title":"old","source":"hn"}');
      INSERT INTO landing_leads (opp_id, contact) VALUES ('o1', 'someone@example.com');
      INSERT INTO scans (id, started_at, status) VALUES ('abcd1234', '2026-03-17 11:00:00', 'done');
    )sql");
  }
  reopen();
  {
    sqlite::Database db = this->db();
    EXPECT_TRUE(db.has_column("signals", "scan_id"));
    EXPECT_TRUE(db.has_column("landing_leads", "seen"));
    for (const char* column : {"mode", "keywords", "summary"}) {
      EXPECT_TRUE(db.has_column("scans", column)) << column;
    }
  }
  // The rows must read sensibly through the new columns. The JSON of s1 holds no scan_id, yet the
  // signal comes back with an empty one; a lead stored before seen existed counts as unread, and a
  // scan without a mode reads as auto.
  Json signals = store_->signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0]["title"], "old");
  EXPECT_EQ(signals[0]["scan_id"], "");
  EXPECT_EQ(store_->unread_landing_leads(), 1);
  EXPECT_EQ(store_->landing_leads()[0]["contact"], "someone@example.com");
  EXPECT_EQ(store_->latest_scan()["mode"], "auto");

  // Taken after the first upgrade, so the comparison covers only the second open. An upgrade step
  // that ran again and added a row or altered a table would change the text.
  std::string before;
  {
    sqlite::Database db = this->db();
    before = snapshot(db);
  }
  reopen();
  sqlite::Database db = this->db();
  EXPECT_EQ(snapshot(db), before);
}

TEST_F(StoreTest, OldBrandSettingsAreRewrittenAtOpen) {
  struct Case {
    const char* key;
    const char* stored;
    const char* read;
  };
  // Former built-in values must turn into the current ones, while a value of the user's own, such
  // as "My Studio" or "★", has to survive. One store runs through the cases, and each overwrites
  // the setting left by the one before.
  const Case cases[] = {
      {"brand_name", "Pallix", "Tolvane"},
      {"brand_name", "Fennix", "Tolvane"},
      {"brand_name", "My Studio", "My Studio"},
      {"brand_logo", "◈", "✦"},
      {"brand_logo", "★", "★"},
      {"brand_slogan", "帮一个人找到能赚钱的产品机会", "每条结论，都能点回原话"},
      {"brand_slogan", "从抱怨里看见机会", "每条结论，都能点回原话"},
  };
  for (const Case& c : cases) {
    store_->set_settings({{c.key, c.stored}});
    // The rewrite belongs to opening, so the value is read only after a reopen.
    reopen();
    EXPECT_EQ(store_->get_settings()[c.key], c.read) << c.key << " " << c.stored;
  }
}

TEST_F(StoreTest, SettingsStartAtTheDefaultsAndIgnoreUnknownKeys) {
  Json settings = store_->get_settings();
  // Equal sizes together with the loop over the defaults prove that there is no extra key either.
  ASSERT_EQ(settings.size(), store::DEFAULT_SETTINGS.size());
  for (const auto& [key, value] : store::DEFAULT_SETTINGS) {
    EXPECT_EQ(settings[std::string(key)], value) << key;
  }

  // Values are kept as text: false becomes "0", 25 becomes "25" and null becomes the empty string.
  // The key meta is refused like an unknown one, because the library's own meta must not be
  // writable as a setting.
  store_->set_settings({{"theme", "light"},
                        {"auto_scan", false},
                        {"scan_limit", 25},
                        {"update_url", nullptr},
                        {"meta", "{\"date\":\"2020-01-01\"}"},
                        {"bogus", "x"}});
  settings = store_->get_settings();
  EXPECT_EQ(settings["theme"], "light");
  EXPECT_EQ(settings["auto_scan"], "0");
  EXPECT_EQ(settings["scan_limit"], "25");
  EXPECT_EQ(settings["update_url"], "");
  EXPECT_FALSE(settings.contains("bogus"));
  EXPECT_EQ(store_->meta(), Json::object());
  sqlite::Database db = this->db();
  // Asks the table itself, since a stored row that is merely left out on reading would pass the
  // checks above.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM settings WHERE key IN ('meta', 'bogus')"), 0);
}

TEST_F(StoreTest, SecretSettingsNeverReachTheFileInPlain) {
  const std::string key = "sk-live-5f3a9c1e7b2d4f60a8e1";
  const std::string password = "邮箱密码-hunter2-Ω";
  store_->set_settings({{"llm_key", key}, {"smtp_password", password}});

  Json settings = store_->get_settings();
  EXPECT_EQ(settings["llm_key"], key);
  EXPECT_EQ(settings["smtp_password"], password);
  {
    sqlite::Database db = this->db();
    sqlite::Statement row = db.prepare("SELECT value FROM settings WHERE key = 'llm_key'");
    ASSERT_TRUE(row.step());
    EXPECT_TRUE(row.text(0).starts_with("dpapi:"));
  }
  // A fresh write can still sit in the write-ahead log or the rollback journal, so the main file
  // alone would not prove enough.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    std::string bytes = file_bytes(db_path() + suffix);
    EXPECT_EQ(bytes.find(key), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << suffix;
  }
}

TEST_F(StoreTest, PlainSecretFromAnOlderVersionReadsBackAsItIs) {
  {
    sqlite::Database db = this->db();
    // Written past set_settings, so the value is stored without the dpapi: prefix that sealed
    // values carry. It must be returned unchanged.
    db.run("INSERT INTO settings (key, value) VALUES ('smtp_password', 'plain-pass')");
  }
  EXPECT_EQ(store_->get_settings()["smtp_password"], "plain-pass");
}

TEST_F(StoreTest, SecretSealedUnderAnotherKeyComesBackAsStored) {
  store_->set_settings({{"llm_key", "sk-other-machine"}});
  std::string stored;
  {
    sqlite::Database db = this->db();
    sqlite::Statement row = db.prepare("SELECT value FROM settings WHERE key = 'llm_key'");
    ASSERT_TRUE(row.step());
    stored = row.text(0);
  }
  setenv("FENNIX_KEY_FILE", (dir_.path() / "other" / "secret.key").c_str(), 1);
  // Called for its side effect: it creates the key file at the new path, so the read below meets a
  // valid key that is the wrong one, not a missing key.
  secure::protect("make the other key");
  // A value that cannot be unsealed comes back as the sealed text, with neither an exception nor
  // an empty string.
  EXPECT_EQ(store_->get_settings()["llm_key"], stored);
}

TEST_F(StoreTest, StaleRunningScansAreInterruptedAtStart) {
  struct Case {
    const char* id;
    long hours_ago;
    const char* status;
  };
  const Case cases[] = {{"00000007", 7, "interrupted"}, {"00000002", 2, "running"}};
  for (const Case& c : cases) {
    // Each round starts from kNow again. Without this the offsets would add up, and the second
    // scan would start nine hours ago instead of two.
    clock_.set(kNow);
    clock_.advance(-c.hours_ago * 3600);
    store_->add_scan(c.id, {"hn"});
  }
  store_->add_scan("0000000d", {"hn"});
  store_->finish_scan("0000000d", 0, {});
  clock_.set(kNow);
  // The limit lies somewhere between the two ages: seven hours is stale, two hours is not. The
  // finished scan checks that only running rows are touched.
  store_->mark_stale_scans();

  std::map<std::string, std::string> status;
  for (const Json& scan : store_->scans()) status[scan["id"]] = scan["status"];
  for (const Case& c : cases) EXPECT_EQ(status[c.id], c.status) << c.id;
  EXPECT_EQ(status["0000000d"], "done");

  // The owner of every scan of the file knows a running row outlived its process.
  store_->mark_stale_scans(true);
  for (const Json& scan : store_->scans())
    EXPECT_EQ(scan["status"], scan["id"] == "0000000d" ? "done" : "interrupted") << scan.dump();
}

}  // namespace
}  // namespace fennix::testing
