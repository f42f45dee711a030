#include "store/search_index.h"

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "store/near_duplicates.h"
#include "store/signal_lister.h"
#include "store/signal_tokens.h"
#include "util/json.h"

namespace fennix::search_index {
namespace {

// Raised whenever the tokenizer or the indexed fields change, so that an older index is built
// again rather than read with rules it was not made by.
constexpr long long kVersion = 3;
constexpr long long kBuildBatch = 5000;

constexpr const char* kCreate = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS signals_fts USING fts5(
  title, quote, pain, pain_zh, persona, money_signal, platform, tokenize = 'fennix');
CREATE TABLE IF NOT EXISTS signal_bands (
  band INTEGER NOT NULL,
  signal INTEGER NOT NULL,
  PRIMARY KEY (band, signal)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS signal_facts (
  rowid INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL,
  score INTEGER,
  date TEXT,
  source TEXT,
  money TEXT,
  region TEXT,
  status TEXT,
  scanned INTEGER,
  sample INTEGER,
  hidden INTEGER
);
CREATE INDEX IF NOT EXISTS idx_signal_facts_group ON signal_facts(group_id, hidden);
CREATE TRIGGER IF NOT EXISTS signals_unindex AFTER DELETE ON signals BEGIN
  DELETE FROM signals_fts WHERE rowid = old.rowid;
  DELETE FROM signal_facts WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS signals_status AFTER UPDATE OF status ON signals BEGIN
  UPDATE signal_facts SET status = new.status WHERE rowid = new.rowid;
END;
)sql";

// ---- The tokenizer, as FTS5 calls it ----

int tokenizer_create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void tokenizer_delete(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  const auto mode =
      (flags & FTS5_TOKENIZE_QUERY) ? signal_tokens::Mode::query : signal_tokens::Mode::document;
  int rc = SQLITE_OK;
  signal_tokens::each_token(std::string_view(text, size > 0 ? size : 0), mode,
                            [&](const signal_tokens::Token& t) {
                              rc = token(ctx, t.colocated ? FTS5_TOKEN_COLOCATED : 0, t.text.data(),
                                         static_cast<int>(t.text.size()), static_cast<int>(t.begin),
                                         static_cast<int>(t.end));
                              return rc == SQLITE_OK;
                            });
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

fts5_tokenizer kTokenizer = {tokenizer_create, tokenizer_delete, tokenize};

int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return SQLITE_OK;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // A SQLite without FTS5 opens the database still; searching then reports its own error.
  if (api) api->xCreateTokenizer(api, "fennix", nullptr, &kTokenizer, nullptr);
  return SQLITE_OK;
}

// ---- Writing ----

bool is_built(sqlite::Database& db) {
  sqlite::Statement state = db.prepare("SELECT version, built FROM search_index_state");
  return state.step() && state.integer(0) == kVersion && state.integer(1) == 1;
}

void set_state(sqlite::Database& db, bool built) {
  db.run("DELETE FROM search_index_state");
  db.run("INSERT INTO search_index_state (version, built) VALUES (?, ?)", kVersion,
         built ? 1LL : 0LL);
}

// Stored signals after `after`, a batch at a time, indexed and grouped with their facts.
long long index_batch(sqlite::Database& db, std::int64_t& after) {
  sqlite::Statement rows = db.prepare(
      "SELECT rowid, data, status, scan_id IS NOT NULL, sample FROM signals WHERE rowid > ?"
      " ORDER BY rowid LIMIT ?",
      static_cast<long long>(after), kBuildBatch);
  Writer writer(db);
  long long done = 0;
  while (rows.step()) {
    after = rows.integer(0);
    ++done;
    std::optional<Json> sig = json::parse(rows.text_view(1));
    if (!sig || !sig->is_object()) continue;
    const near_duplicates::Grouping grouping = writer.group(*sig);
    (*sig)["sample"] = rows.integer(4) != 0;
    writer.add(after, *sig, rows.text_view(2), rows.integer(3) != 0, grouping);
  }
  return done;
}

// Before any connection of the process is opened, so that none lacks the tokenizer.
[[maybe_unused]] const bool kRegistered = (register_tokenizer(), true);

}  // namespace

void register_tokenizer() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(install)); });
}

void ensure_built(sqlite::Database& db,
                  const std::function<void(long long done, long long total)>& progress) {
  {
    sqlite::Transaction tx(db);
    db.exec("CREATE TABLE IF NOT EXISTS search_index_state (version INTEGER, built INTEGER)");
    if (is_built(db)) {
      db.exec(kCreate);
      tx.commit();
      return;
    }
    // Whatever a killed build or an older version left is started over.
    db.exec(
        "DROP TABLE IF EXISTS signals_fts; DROP TABLE IF EXISTS signal_bands;"
        " DROP TABLE IF EXISTS signal_facts;");
    db.exec(kCreate);
    set_state(db, false);
    tx.commit();
  }
  const long long total = db.scalar("SELECT COUNT(*) FROM signals");
  long long done = 0;
  std::int64_t after = 0;
  for (;;) {
    sqlite::Transaction tx(db);
    const long long batch = index_batch(db, after);
    if (batch == 0) {
      set_state(db, true);
      tx.commit();
      return;
    }
    tx.commit();
    done += batch;
    if (progress) progress(done, total);
  }
}

Writer::Writer(sqlite::Database& db)
    : insert_(db.prepare(
          "INSERT INTO signals_fts (rowid, title, quote, pain, pain_zh, persona, money_signal,"
          " platform) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")),
      facts_(db.prepare(
          "INSERT OR REPLACE INTO signal_facts (rowid, group_id, score, date, source, money,"
          " region, status, scanned, sample, hidden) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
      grouper_(db) {}

void Writer::add(std::int64_t rowid, const Json& sig, std::string_view status, bool scanned,
                 const near_duplicates::Grouping& grouping) {
  facts_.reset();
  facts_.bind_all(
      static_cast<long long>(rowid), static_cast<long long>(grouping.group.value_or(rowid)),
      json::integer(sig, "signal_score", 0), json::str(sig, "date"), json::str(sig, "source"),
      json::str(sig, "money_level"), store::listed_region(sig), status, scanned ? 1LL : 0LL,
      json::member(sig, "sample") == Json(true) ? 1LL : 0LL,
      store::is_moderated(json::str(sig, "title")) ? 1LL : 0LL);
  facts_.run();
  insert_.reset();
  insert_.bind(1, static_cast<long long>(rowid));
  const std::string quote = json::str(sig, "quote");
  int at = 1;
  for (const char* field :
       {"title", "quote", "pain", "pain_zh", "persona", "money_signal", "platform"}) {
    std::string text = json::str(sig, field);
    // The pain is mostly the quote cut short: indexed once, it is found all the same.
    const bool repeats_quote = field[0] == 'p' && field[1] == 'a' && quote.starts_with(text);
    insert_.bind(++at, repeats_quote ? std::string() : std::move(text));
  }
  insert_.run();
  grouper_.remember(rowid, grouping);
}

}  // namespace fennix::search_index
