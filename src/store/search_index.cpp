#include "store/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "store/near_duplicates.h"
#include "store/signal_lister.h"
#include "store/signal_tokens.h"
#include "util/json.h"
#include "util/timefmt.h"

namespace fennix::search_index {
namespace {

// Raised whenever the tokenizer or the indexed fields change, so that an older index is built
// again rather than read with rules it was not made by.
constexpr long long kVersion = 3;
constexpr long long kBuildBatch = 5000;
// The indexed texts of one signal, in the table's order.
constexpr const char* kIndexed[] = {"title",   "quote",        "pain",    "pain_zh",
                                    "persona", "money_signal", "platform"};
constexpr size_t kColumns = std::size(kIndexed);
// Signals whose texts one statement writes into the full-text index.
constexpr size_t kChunk = 500;
// Texts held before they are written, so that a large batch holds only so many.
constexpr size_t kHeld = 4 * kChunk;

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
  day TEXT,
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

// ---- The relevance, as FTS5 calls it ----

constexpr auto& kWeights = kColumnWeights;
constexpr double kSaturation = 1.2;  // BM25's k1

// What the rank needs of the query once: how rare each phrase is, and room for its hits.
struct QueryWeights {
  std::vector<double> rarity, hits;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<long long*>(rows);
  return SQLITE_OK;
}

QueryWeights* query_weights(const Fts5ExtensionApi* api, Fts5Context* ctx) {
  if (auto* held = static_cast<QueryWeights*>(api->xGetAuxdata(ctx, 0))) return held;
  auto* weights = new QueryWeights;
  const int phrases = api->xPhraseCount(ctx);
  weights->rarity.assign(static_cast<size_t>(phrases), 1.0);
  weights->hits.resize(static_cast<size_t>(phrases));
  // One phrase orders the rows the same whatever its rarity: its rows are not counted.
  sqlite3_int64 total = 0;
  if (phrases > 1 && api->xRowCount(ctx, &total) == SQLITE_OK) {
    for (int p = 0; p < phrases; ++p) {
      long long rows = 0;
      if (api->xQueryPhrase(ctx, p, &rows, count_row) != SQLITE_OK) continue;
      const double idf =
          std::log((static_cast<double>(total - rows) + 0.5) / (static_cast<double>(rows) + 0.5));
      weights->rarity[static_cast<size_t>(p)] = std::max(idf, 1e-6);
    }
  }
  api->xSetAuxdata(ctx, weights, [](void* held) { delete static_cast<QueryWeights*>(held); });
  return weights;
}

// How well a row matches, lower for a better match as with bm25(): per phrase, its hits
// weighted by column, saturating as in BM25, times the phrase's rarity. Unlike bm25() it reads
// no row lengths, one look-up per matching row that costs more than the rest of the search;
// the posts are short enough that their length says little.
void rank(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int,
          sqlite3_value**) {
  QueryWeights* weights = query_weights(api, ctx);
  std::fill(weights->hits.begin(), weights->hits.end(), 0.0);
  int hits = 0;
  api->xInstCount(ctx, &hits);
  for (int i = 0; i < hits; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(ctx, i, &phrase, &column, &offset) != SQLITE_OK) break;
    if (phrase >= 0 && static_cast<size_t>(phrase) < weights->hits.size() && column >= 0 &&
        column < static_cast<int>(std::size(kWeights)))
      weights->hits[static_cast<size_t>(phrase)] += kWeights[column];
  }
  double score = 0;
  for (size_t p = 0; p < weights->hits.size(); ++p) {
    const double tf = weights->hits[p];
    score += weights->rarity[p] * tf * (kSaturation + 1) / (tf + kSaturation);
  }
  sqlite3_result_double(out, -score);
}

int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return SQLITE_OK;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // A SQLite without FTS5 opens the database still; searching then reports its own error.
  if (!api) return SQLITE_OK;
  api->xCreateTokenizer(api, "fennix", nullptr, &kTokenizer, nullptr);
  api->xCreateFunction(api, "fennix_rank", nullptr, rank, nullptr);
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

// Facts made before they held the day of each date: the column is renamed and each date read as
// its day, a batch of rows at a time.
void add_days(sqlite::Database& db) {
  db.exec("ALTER TABLE signal_facts RENAME COLUMN date TO day");
  sqlite::Statement update = db.prepare("UPDATE signal_facts SET day = ? WHERE rowid = ?");
  std::vector<std::pair<long long, std::string>> days;
  for (long long after = 0;; after = days.back().first) {
    days.clear();
    sqlite::Statement rows =
        db.prepare("SELECT rowid, day FROM signal_facts WHERE rowid > ? ORDER BY rowid LIMIT ?",
                   after, kBuildBatch);
    while (rows.step()) days.emplace_back(rows.integer(0), timefmt::day_of(rows.text_view(1)));
    if (days.empty()) return;
    for (const auto& [rowid, day] : days) {
      update.reset();
      update.bind_all(day, rowid);
      update.run();
    }
  }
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
  writer.flush();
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
      if (db.has_column("signal_facts", "date")) add_days(db);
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
    : db_(db),
      facts_(db.prepare(
          "INSERT OR REPLACE INTO signal_facts (rowid, group_id, score, day, source, money,"
          " region, status, scanned, sample, hidden) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
      grouper_(db) {}

void Writer::add(std::int64_t rowid, const Json& sig, std::string_view status, bool scanned,
                 const near_duplicates::Grouping& grouping) {
  facts_.reset();
  facts_.bind_all(
      static_cast<long long>(rowid), static_cast<long long>(grouping.group.value_or(rowid)),
      json::integer(sig, "signal_score", 0), timefmt::day_of(json::str(sig, "date")),
      json::str(sig, "source"), json::str(sig, "money_level"), store::listed_region(sig), status,
      scanned ? 1LL : 0LL, json::member(sig, "sample") == Json(true) ? 1LL : 0LL,
      store::is_moderated(json::str(sig, "title")) ? 1LL : 0LL);
  facts_.run();
  grouper_.remember(rowid, grouping);
  rowids_.push_back(rowid);
  const std::string quote = json::str(sig, "quote");
  for (const char* field : kIndexed) {
    std::string text = json::str(sig, field);
    // The pain is mostly the quote cut short: indexed once, it is found all the same.
    const bool repeats_quote = field[0] == 'p' && field[1] == 'a' && quote.starts_with(text);
    texts_.push_back(repeats_quote ? std::string() : std::move(text));
  }
  if (rowids_.size() >= kHeld) flush();
}

void Writer::flush() {
  for (size_t from = 0; from < rowids_.size(); from += kChunk) {
    const size_t rows = std::min(kChunk, rowids_.size() - from);
    sqlite::Statement& insert = rows == kChunk ? full_chunk() : (rest_ = insert_of(rows), *rest_);
    insert.reset();
    for (size_t i = 0; i < rows; ++i) {
      const int at = static_cast<int>(i * (kColumns + 1));
      insert.bind(at + 1, static_cast<long long>(rowids_[from + i]));
      for (size_t c = 0; c < kColumns; ++c)
        insert.bind_in_place(at + 2 + static_cast<int>(c), texts_[(from + i) * kColumns + c]);
    }
    insert.run();
  }
  rowids_.clear();
  texts_.clear();
}

sqlite::Statement& Writer::full_chunk() {
  if (!chunk_) chunk_ = insert_of(kChunk);
  return *chunk_;
}

sqlite::Statement Writer::insert_of(size_t rows) {
  std::string sql = "INSERT INTO signals_fts (rowid";
  for (const char* field : kIndexed) (sql += ", ") += field;
  sql += ") VALUES ";
  std::string row = "(?";
  for (size_t c = 0; c < kColumns; ++c) row += ", ?";
  row += ")";
  for (size_t i = 0; i < rows; ++i) (sql += i ? ", " : "") += row;
  return db_.prepare(sql);
}

}  // namespace fennix::search_index
