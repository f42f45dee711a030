#include "store/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "store/connection.h"
#include "store/rows.h"
#include "store/search_index.h"
#include "store/secure.h"
#include "store/token_key.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/timefmt.h"

namespace fennix {
namespace store {

// The text runs from year down to second in fixed width, so the rows stamped with it sort by time
// when compared as plain text.
std::string now() { return timefmt::now(); }

bool is_database_url(std::string_view location) { return sqlite::is_url(location); }

std::string shown_location(std::string_view location) { return sqlite::redacted(location); }

}  // namespace store

namespace {

namespace fs = std::filesystem;

// idx_signals_scan is made by the migrations: an older signals table has no scan_id yet.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS signals (
  id TEXT PRIMARY KEY,
  dedupe_key TEXT,
  source TEXT,
  platform TEXT,
  lang TEXT,
  date TEXT,
  money_level TEXT,
  confidence TEXT,
  signal_score INTEGER,
  cluster TEXT,
  status TEXT DEFAULT 'new',
  data TEXT NOT NULL,
  created_at TEXT,
  scan_id TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_signals_dedupe ON signals(dedupe_key);
CREATE INDEX IF NOT EXISTS idx_signals_source ON signals(source);
CREATE INDEX IF NOT EXISTS idx_signals_status ON signals(status);
CREATE INDEX IF NOT EXISTS idx_signals_rank ON signals(signal_score DESC, date DESC);
CREATE INDEX IF NOT EXISTS idx_signals_money ON signals(money_level, confidence);
CREATE TABLE IF NOT EXISTS opportunities (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  status TEXT DEFAULT '待验证',
  notes TEXT DEFAULT '',
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS scans (
  id TEXT PRIMARY KEY,
  started_at TEXT,
  finished_at TEXT,
  sources TEXT,
  added INTEGER DEFAULT 0,
  errors TEXT,
  status TEXT DEFAULT 'running',
  mode TEXT DEFAULT 'auto',
  keywords TEXT,
  summary TEXT
);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  path TEXT,
  created_at TEXT
);
CREATE TABLE IF NOT EXISTS admin_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor TEXT,
  action TEXT,
  target TEXT,
  detail TEXT,
  ip TEXT,
  created_at TEXT
);
CREATE TABLE IF NOT EXISTS request_counts (
  client TEXT NOT NULL,
  bucket TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (client, bucket, window_start)
);
CREATE TABLE IF NOT EXISTS landing_leads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  opp_id TEXT,
  opp_name TEXT,
  contact TEXT,
  need TEXT,
  vote TEXT,
  ip TEXT,
  seen INTEGER DEFAULT 0,
  created_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_landing_leads_opp ON landing_leads(opp_id, id);
CREATE TABLE IF NOT EXISTS chat_intents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  question TEXT,
  score INTEGER DEFAULT 0,
  level TEXT DEFAULT 'cold',
  labels TEXT DEFAULT '',
  source TEXT DEFAULT 'site',
  created_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_chat_intents_created ON chat_intents(created_at);
CREATE TABLE IF NOT EXISTS user_search (
  token TEXT PRIMARY KEY,
  provider TEXT DEFAULT '',
  api_key TEXT DEFAULT '',
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS landing_pages (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS card_decks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT,
  made_by TEXT,
  card_ids TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT NOT NULL,
  role TEXT,
  content TEXT,
  sources TEXT,
  created_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_chat_history_token ON chat_history(token, id);
CREATE TABLE IF NOT EXISTS experiments (
  opp_id TEXT PRIMARY KEY,
  steps TEXT,
  replies INTEGER DEFAULT 0,
  prepays INTEGER DEFAULT 0,
  result TEXT DEFAULT 'pending',
  note TEXT DEFAULT '',
  started_at TEXT,
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS experiment_counts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  opp_id TEXT NOT NULL,
  replies INTEGER,
  prepays INTEGER,
  recorded_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_experiment_counts_opp ON experiment_counts(opp_id, id);
CREATE TABLE IF NOT EXISTS watch_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT NOT NULL,
  name TEXT,
  query TEXT,
  sources TEXT DEFAULT '',
  min_money TEXT DEFAULT '',
  min_score INTEGER DEFAULT 0,
  region TEXT DEFAULT '',
  delivery TEXT DEFAULT 'instant',
  enabled INTEGER DEFAULT 1,
  feed_key TEXT,
  created_at TEXT,
  last_sent_at TEXT DEFAULT '',
  last_error TEXT DEFAULT '',
  digested_on TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_watch_rules_token ON watch_rules(token);
CREATE TABLE IF NOT EXISTS watch_matches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rule_id INTEGER NOT NULL,
  signal_id TEXT NOT NULL,
  matched_at TEXT,
  state TEXT DEFAULT 'pending',
  attempts INTEGER DEFAULT 0,
  next_attempt_at TEXT,
  error TEXT DEFAULT '',
  sent_at TEXT DEFAULT '',
  read INTEGER DEFAULT 0,
  UNIQUE (rule_id, signal_id)
);
CREATE INDEX IF NOT EXISTS idx_watch_matches_state ON watch_matches(state, rule_id);
)sql";

constexpr const char* kAppSchema = R"sql(
CREATE TABLE IF NOT EXISTS focus_items (
  token TEXT,
  type TEXT,
  title TEXT,
  url TEXT,
  created_at TEXT,
  count INTEGER DEFAULT 1,
  PRIMARY KEY (token, type, title)
);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT,
  title TEXT,
  url TEXT,
  vote TEXT,
  created_at TEXT
);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT,
  event TEXT,
  title TEXT,
  created_at TEXT
);
CREATE TABLE IF NOT EXISTS user_llm (
  token TEXT PRIMARY KEY,
  base TEXT,
  model TEXT,
  key TEXT,
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS scan_status (
  process TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  written_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS scan_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT,
  scan_id TEXT,
  summary TEXT,
  signals TEXT,
  window_desc TEXT,
  created_at TEXT
);
CREATE TABLE IF NOT EXISTS source_health (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL,
  state TEXT,
  detail TEXT,
  latency_ms INTEGER,
  items INTEGER,
  checked_at TEXT,
  origin TEXT DEFAULT 'probe'
);
CREATE INDEX IF NOT EXISTS idx_source_health_source ON source_health (source_id, id);
)sql";

// The tables whose rows the listed library and the radar's cards are made from; every write to
// them counts one more library change.
constexpr const char* kVersionedTables[] = {"signals",     "opportunities",     "card_decks",
                                            "experiments", "experiment_counts", "landing_leads"};

// The counter behind Store::library_version, kept by triggers so that every writer, whatever
// path it takes, moves it; the settings count only for `show_samples`, which changes every list.
constexpr const char* kVersionSchema = R"sql(
CREATE TABLE IF NOT EXISTS library_changes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  changes INTEGER NOT NULL
);
INSERT OR IGNORE INTO library_changes (id, changes) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS library_changed_by_setting_added AFTER INSERT ON settings
  WHEN NEW.key = 'show_samples'
  BEGIN UPDATE library_changes SET changes = changes + 1; END;
CREATE TRIGGER IF NOT EXISTS library_changed_by_setting_changed AFTER UPDATE ON settings
  WHEN NEW.key = 'show_samples' OR OLD.key = 'show_samples'
  BEGIN UPDATE library_changes SET changes = changes + 1; END;
CREATE TRIGGER IF NOT EXISTS library_changed_by_setting_removed AFTER DELETE ON settings
  WHEN OLD.key = 'show_samples'
  BEGIN UPDATE library_changes SET changes = changes + 1; END;
)sql";

void create_version_triggers(sqlite::Database& db) {
  db.exec(kVersionSchema);
  for (const char* table : kVersionedTables)
    for (const char* write : {"INSERT", "UPDATE", "DELETE"})
      db.exec(
          fmt::format("CREATE TRIGGER IF NOT EXISTS library_changed_by_{0}_{1} AFTER {1} ON {0}"
                      " BEGIN UPDATE library_changes SET changes = changes + 1; END",
                      table, write));
}

// One column that an older database may lack. CREATE TABLE IF NOT EXISTS leaves an existing table
// as it is, so a column added to kSchema also needs an entry here to reach databases created
// earlier.
struct Migration {
  const char* table;
  const char* column;
  const char* alter;
  // Runs at every start, not only after an ALTER: a new database already has the column from
  // kSchema but still lacks the index.
  const char* then;  // run after the column exists; nullptr for none
};

constexpr Migration kMigrations[] = {
    {"signals", "scan_id", "ALTER TABLE signals ADD COLUMN scan_id TEXT",
     "CREATE INDEX IF NOT EXISTS idx_signals_scan ON signals(scan_id)"},
    {"landing_leads", "seen", "ALTER TABLE landing_leads ADD COLUMN seen INTEGER DEFAULT 0",
     nullptr},
    {"scans", "mode", "ALTER TABLE scans ADD COLUMN mode TEXT DEFAULT 'auto'", nullptr},
    {"scans", "keywords", "ALTER TABLE scans ADD COLUMN keywords TEXT", nullptr},
    {"scans", "summary", "ALTER TABLE scans ADD COLUMN summary TEXT", nullptr},
    {"signals", "sample", "ALTER TABLE signals ADD COLUMN sample INTEGER DEFAULT 0", nullptr},
    {"opportunities", "sample", "ALTER TABLE opportunities ADD COLUMN sample INTEGER DEFAULT 0",
     nullptr},
};

// The version of the schema this program makes. Added tables and columns need no new version;
// one is needed when an older program would misread what this one writes.
constexpr long long kSchemaVersion = 1;

// A database made by a newer program is not opened: this one would misread it.
void check_schema_version(sqlite::Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  const long long version = db.scalar("SELECT coalesce(max(version), 0) FROM schema_version");
  if (version > kSchemaVersion)
    throw std::runtime_error(fmt::format(
        "启动失败：这个数据库由更新版本的 Tolvane 建立（数据库版本 {}，本程序只认识到版本 {}）："
        "请先把程序升级到最新版本再启动",
        version, kSchemaVersion));
  if (version < kSchemaVersion) {
    db.run("DELETE FROM schema_version");
    db.run("INSERT INTO schema_version (version) VALUES (?)", kSchemaVersion);
  }
}

// Progress of building the search index is logged at most this often (in signals).
constexpr long long kIndexLogEvery = 50000;

void build_search_index(sqlite::Database& db) {
  long long logged = 0;
  search_index::ensure_built(db, [&](long long done, long long total) {
    if (done == total || done - logged >= kIndexLogEvery) {
      say(fmt::format("搜索索引：已建 {} / {} 条信号", done, total));
      logged = done;
    }
  });
}

// A stored value is replaced only when it equals one of old_values exactly. The array size matches
// the three placeholders in rewrite_brands, so the two must change together.
struct BrandRewrite {
  const char* key;
  std::array<const char*, 3> old_values;
  const char* value;
};

// A stored logo "◆" becomes "✦", while a logo outside the list stays. No new value appears among
// its own old values, so running the rewrite again at the next start changes nothing.
constexpr BrandRewrite kBrandRewrites[] = {
    {"brand_name", {"Pallix", "Quessa", "Fennix"}, "Tolvane"},
    {"brand_logo", {"◆", "◈", "◎"}, "✦"},
    {"brand_slogan",
     {"帮一个人找到能赚钱的产品", "从抱怨里看见机会", "帮一个人找到能赚钱的产品机会"},
     "每条结论，都能点回原话"},
};

void rewrite_brands(sqlite::Database& db) {
  for (const BrandRewrite& r : kBrandRewrites) {
    db.run("UPDATE settings SET value = ? WHERE key = ? AND value IN (?, ?, ?)", r.value, r.key,
           r.old_values[0], r.old_values[1], r.old_values[2]);
  }
}

// Gate for set_settings. The key 'meta' is not in the defaults, so a settings update cannot
// overwrite the first-run meta row that shares the table.
bool is_setting(std::string_view key) {
  return std::any_of(store::DEFAULT_SETTINGS.begin(), store::DEFAULT_SETTINGS.end(),
                     [&](const auto& entry) { return entry.first == key; });
}

// Reading and writing both ask this function, which keeps protect and unprotect paired. Adding a
// key to the list affects rows already stored in plain text, because get_settings would then pass
// them to unprotect.
bool is_protected(std::string_view key) {
  return std::find(store::PROTECTED_SETTINGS.begin(), store::PROTECTED_SETTINGS.end(), key) !=
         store::PROTECTED_SETTINGS.end();
}

// Strings are taken out before the general case because dumping them would add JSON quotes.
// Booleans become the "1" and "0" that the defaults use, so true for auto_scan matches its default
// "1"; the number 40 becomes "40".
std::string setting_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_null()) return "";
  return json::dump(value);
}

// Reads the bytes unchanged and drops a leading UTF-8 byte order mark of three bytes. The mark
// must go here because the text of meta.json is stored as it was read, not only parsed.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// Keeps the original text beside the parsed value: the lists are read from the value, while the
// meta row stores the text.
struct SeedFile {
  std::string text;
  Json value;
};

// Nothing when the file is absent; a file that is there but not JSON stops the seeding, since
// starting with half the first-run data would hide the fault.
std::optional<SeedFile> read_seed(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::optional<std::string> text = read_text(path);
  // A file that exists but cannot be opened gives no text and so ends in the same exception as
  // malformed JSON.
  std::optional<Json> value = text ? json::parse(*text) : std::nullopt;
  if (!value) throw std::runtime_error("store: seed file is not valid JSON: " + path.string());
  return SeedFile{std::move(*text), std::move(*value)};
}

// A seed file holds either a bare list or an object with the list under `key`; each record
// that can be stored is marked as a sample.
Json seed_list(const Json& value, const char* key) {
  Json list = Json::array();
  if (value.is_array()) list = value;
  if (value.is_object() && value.contains(key) && value[key].is_array()) list = value[key];
  Json out = Json::array();
  for (Json& record : list) {
    if (!record.is_object() || json::str(record, "id").empty()) continue;
    record["sample"] = true;
    out.push_back(std::move(record));
  }
  return out;
}

// Marks the seeded rows of a library made before seeded rows carried the mark.
void mark_old_samples(sqlite::Database& db, const std::string& seed_dir) {
  fs::path dir(seed_dir);
  for (auto [file, key] :
       {std::pair{"signals.json", "signals"}, std::pair{"opportunities.json", "opportunities"}}) {
    std::optional<SeedFile> seed = read_seed(dir / file);
    if (!seed) continue;
    const std::string sql = fmt::format(
        "UPDATE {} SET sample = 1, data = json_set(data, '$.sample', json('true'))"
        " WHERE id = ? AND json_valid(data)",
        key);
    for (const Json& record : seed_list(seed->value, key)) db.run(sql, json::str(record, "id"));
  }
  // The search's facts of those rows learn it too.
  db.run(
      "UPDATE signal_facts SET sample = 1"
      " WHERE rowid IN (SELECT rowid FROM signals WHERE sample = 1)");
}

}  // namespace

Store::Store(std::string db_path) : path_(std::move(db_path)) {
  search_index::register_tokenizer();
  fs::path parent = sqlite::is_url(path_) ? fs::path() : fs::path(path_).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  db.exec("PRAGMA journal_mode=WAL");
  sqlite::Transaction tx(db);
  check_schema_version(db);
  db.exec(kSchema);
  for (const Migration& m : kMigrations) {
    if (!db.has_column(m.table, m.column)) {
      if (std::string_view(m.column) == "sample")
        old_samples_unmarked_ |=
            db.scalar(fmt::format("SELECT EXISTS (SELECT 1 FROM {})", m.table)) != 0;
      db.exec(m.alter);
    }
    if (m.then) db.exec(m.then);
  }
  create_version_triggers(db);
  try {
    rewrite_brands(db);
  } catch (const sqlite::Error&) {
    // Old brand texts merely stay visible.
  }
  tx.commit();
  if (long long keyed = store::key_plain_tokens(db); keyed > 0)
    say(fmt::format("访客身份已改为只保存散列：{} 行", keyed));
  build_search_index(db);
}

sqlite::Database store::connect(const std::string& db_path) {
  sqlite::Database db(db_path);
  if (db.reused()) return db;
  db.exec("PRAGMA synchronous=NORMAL");
  // The file is read, not mapped: every connection maps the file on its own and each mapped page
  // it touched counts as the program's memory, so with a connection per busy request thread the
  // resident size grew far past what the program holds (100 000 signals, 64 connections: 243 MiB
  // mapped against 82 MiB read). Pages a request reads cost the same either way; the first
  // request's passes over the whole library took 375 ms against 221 ms mapped at 100 000 signals
  // (bench/bootstrap_bench), the index built in them alone the same time.
  db.exec("PRAGMA mmap_size=0");
  return db;
}

sqlite::Database Store::connect() const { return store::connect(path_); }

Store::~Store() = default;

std::string Store::shown_path() const { return sqlite::redacted(path_); }

bool Store::on_postgresql() const { return sqlite::is_url(path_); }

Json Store::get_settings() const {
  Json out = Json::object();
  // Defaults go in first so that stored rows replace them. A key missing from the table still
  // appears, and a stored key without a default is returned too.
  for (const auto& [key, value] : store::DEFAULT_SETTINGS) out[std::string(key)] = value;
  sqlite::Database db = connect();
  sqlite::Statement rows = db.prepare("SELECT key, value FROM settings WHERE key <> 'meta'");
  while (rows.step()) {
    std::string key = rows.text(0);
    std::string value = rows.text(1);
    out[key] = is_protected(key) ? secure::unprotect(value) : value;
  }
  return out;
}

void Store::set_settings(const Json& values) {
  // Anything but an object is ignored without an error. Within an object, unknown keys are skipped
  // and the remaining ones are committed together.
  if (!values.is_object()) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  for (const auto& [key, value] : values.items()) {
    if (!is_setting(key)) continue;
    std::string text = setting_text(value);
    db.run("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", key,
           is_protected(key) ? secure::protect(text) : text);
  }
  tx.commit();
}

Json Store::meta() const {
  // The first-run meta (its date, summary, review and dropped list) speaks of the samples only.
  if (has_own_data()) return {{"date", own_data_date()}};
  sqlite::Database db = connect();
  sqlite::Statement row = db.prepare("SELECT value FROM settings WHERE key = 'meta'");
  if (!row.step()) return Json::object();
  std::optional<Json> value = json::parse(row.text(0));
  return value && value->is_object() ? *value : Json::object();
}

void Store::create_app_tables() {
  try {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sqlite::Database db = connect();
    db.exec(kAppSchema);
    // Health rows from before scans recorded theirs were all the check's own.
    if (!db.has_column("source_health", "origin"))
      db.exec("ALTER TABLE source_health ADD COLUMN origin TEXT DEFAULT 'probe'");
  } catch (const sqlite::Error&) {
    // Each user of these tables reports its own failure when it reaches them.
  }
}

void Store::mark_stale_scans(bool owner_of_all_scans) {
  try {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sqlite::Database db = connect();
    if (owner_of_all_scans) {
      db.run("UPDATE scans SET status = 'interrupted' WHERE status = 'running'");
      return;
    }
    // Six hours is 21600 seconds. At 14:00:00 the cutoff is 08:00:00, so a running scan started at
    // 07:59:59 is marked and one started at 08:00:00 is not. A row without started_at never
    // matches the comparison.
    std::string cutoff = timefmt::local(clock().now() - 6 * 3600);
    db.run("UPDATE scans SET status = 'interrupted' WHERE status = 'running' AND started_at < ?",
           cutoff);
  } catch (const sqlite::Error&) {
    // A stale row only shows as running a little longer.
  }
}

bool Store::seed_if_empty(const std::string& seed_dir) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  if (db.scalar("SELECT COUNT(*) FROM (SELECT 1 FROM signals LIMIT 1)") > 0) {
    if (old_samples_unmarked_) {
      mark_old_samples(db, seed_dir);
      tx.commit();
      old_samples_unmarked_ = false;
    }
    return false;
  }
  fs::path dir(seed_dir);
  if (std::optional<SeedFile> signals = read_seed(dir / "signals.json")) {
    store::insert_signals(db, seed_list(signals->value, "signals"), "");
    db.run("UPDATE signals SET sample = 1");
  }
  if (std::optional<SeedFile> cards = read_seed(dir / "opportunities.json")) {
    for (const Json& card : seed_list(cards->value, "opportunities")) {
      store::write_card(db, card);
      db.run("UPDATE opportunities SET sample = 1 WHERE id = ?", json::str(card, "id"));
    }
  }
  for (const auto& [key, value] : store::DEFAULT_SETTINGS) {
    db.run("INSERT OR IGNORE INTO settings (key, value) VALUES (?, ?)", key, value);
  }
  if (std::optional<SeedFile> meta = read_seed(dir / "meta.json")) {
    db.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('meta', ?)", meta->text);
  }
  tx.commit();
  return true;
}

// Takes no store lock, and the temporary connection stays open until the copy is finished.
void Store::backup_to(const std::string& path) const { connect().backup_to(path); }

}  // namespace fennix
