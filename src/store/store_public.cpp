// The lists that public site visitors write: watch words, roadmap votes, validation logs (their
// contact kept protected) and the waitlist. Each table is created when missing before it is
// used. Visitor tokens and accounts belong to the site's access manager.
#include <mutex>

#include "store/secure.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The pair of token and word is the key, so a visitor holds a word once. A repeat is dropped by
// the INSERT OR IGNORE in add_watch_word, and the first created_at stays.
constexpr const char* kWatchWords =
    "CREATE TABLE IF NOT EXISTS watch_words ("
    " token TEXT, word TEXT, created_at TEXT, PRIMARY KEY (token, word))";
// No key and no visitor column: a vote is simply a row, and roadmap_counts adds the rows up.
constexpr const char* kRoadmapVotes =
    "CREATE TABLE IF NOT EXISTS roadmap_votes (item TEXT, created_at TEXT)";
constexpr const char* kValidationLogs =
    "CREATE TABLE IF NOT EXISTS validation_logs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT, keyword TEXT, result TEXT,"
    " cost INTEGER, summary TEXT, contact TEXT, status TEXT)";
// The address is kept protected; its fingerprint finds it again. An older table's plain
// addresses are protected when it is first used.
constexpr const char* kWaitlist =
    "CREATE TABLE IF NOT EXISTS waitlist ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE, created_at TEXT,"
    " email_hash TEXT)";
// Kept apart from the CREATE TABLE because SQLite cannot add a UNIQUE column to an existing table.
// NULLs do not clash in a unique index, so older rows without a fingerprint can all stand under it
// until they are filled in.
constexpr const char* kWaitlistHash =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_waitlist_hash ON waitlist(email_hash)";

// Runs before the insert in add_to_waitlist, which holds lock_. Once no row lacks a fingerprint,
// it only checks the column and index and finds nothing to update.
void protect_waitlist(sqlite::Database& db) {
  if (!db.has_column("waitlist", "email_hash"))
    db.exec("ALTER TABLE waitlist ADD COLUMN email_hash TEXT");
  // Must follow the ALTER TABLE, since the index needs the email_hash column to exist.
  db.exec(kWaitlistHash);
  sqlite::Statement plain = db.prepare("SELECT id, email FROM waitlist WHERE email_hash IS NULL");
  // The rows are collected first, so that the updates do not change the table while the SELECT is
  // still walking it.
  std::vector<std::pair<long long, std::string>> rows;
  while (plain.step()) rows.emplace_back(plain.integer(0), plain.text(1));
  for (const auto& [id, email] : rows)
    db.run("UPDATE OR IGNORE waitlist SET email = ?, email_hash = ? WHERE id = ?",
           secure::protect(email), secure::fingerprint(email), id);
}

}  // namespace

// Creates the table as well, so a read before the first write gives an empty list instead of an
// error.
std::vector<std::string> Store::watch_words(std::string_view token) const {
  sqlite::Database db = connect();
  db.exec(kWatchWords);
  // Words stored with the same time text are ordered by rowid, so the later insert still comes
  // first.
  sqlite::Statement rows = db.prepare(
      "SELECT word FROM watch_words WHERE token = ? ORDER BY created_at DESC, rowid DESC", token);
  std::vector<std::string> words;
  while (rows.step()) words.push_back(rows.text(0));
  return words;
}

void Store::add_watch_word(std::string_view token, std::string_view word) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.exec(kWatchWords);
  db.run("INSERT OR IGNORE INTO watch_words (token, word, created_at) VALUES (?, ?, ?)", token,
         word, store::now());
}

// A word that the visitor does not watch deletes nothing and raises no error.
void Store::remove_watch_word(std::string_view token, std::string_view word) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.exec(kWatchWords);
  db.run("DELETE FROM watch_words WHERE token = ? AND word = ?", token, word);
}

void Store::add_roadmap_vote(std::string_view item) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.exec(kRoadmapVotes);
  db.run("INSERT INTO roadmap_votes (item, created_at) VALUES (?, ?)", item, store::now());
}

// Votes for a, b and a give {"a": 2, "b": 1}. An item without votes has no key at all, so a caller
// must read a missing key as 0.
Json Store::roadmap_counts() const {
  sqlite::Database db = connect();
  db.exec(kRoadmapVotes);
  sqlite::Statement rows =
      db.prepare("SELECT item, COUNT(*) FROM roadmap_votes GROUP BY item ORDER BY item");
  Json counts = Json::object();
  while (rows.step()) counts[rows.text(0)] = rows.integer(1);
  return counts;
}

void Store::add_validation_log(std::string_view keyword, std::string_view result, long long cost,
                               std::string_view summary, std::string_view contact,
                               std::string_view status) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.exec(kValidationLogs);
  db.run(
      "INSERT INTO validation_logs (created_at, keyword, result, cost, summary, contact, status)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      store::now(), keyword, result, cost, summary, secure::protect(contact), status);
}

// The contact column is left out of the SELECT on purpose of the result's shape: callers get the
// log without it. Only the exact status 'approved' passes, newest id first.
Json Store::approved_validation_logs(int limit) const {
  sqlite::Database db = connect();
  db.exec(kValidationLogs);
  return db
      .prepare(
          "SELECT id, created_at, keyword, result, cost, summary FROM validation_logs"
          " WHERE status = 'approved' ORDER BY id DESC LIMIT ?",
          limit)
      .rows();
}

// True only when a new row was stored. A repeat is caught by the unique fingerprint, which does
// not depend on protect giving the same text twice. Older rows must have their fingerprints before
// the insert, or an address already listed there in plain form would not clash with the new one.
bool Store::add_to_waitlist(std::string_view email) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.exec(kWaitlist);
  protect_waitlist(db);
  return db.run("INSERT OR IGNORE INTO waitlist (email, created_at, email_hash) VALUES (?, ?, ?)",
                secure::protect(email), store::now(), secure::fingerprint(email)) > 0;
}

}  // namespace fennix
