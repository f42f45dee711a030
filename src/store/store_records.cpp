// Signals, opportunity cards, experiments, scans, reports and counts.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

#include "store/record_texts.h"
#include "store/rows.h"
#include "store/samples.h"
#include "store/search_index.h"
#include "store/signal_index.h"
#include "store/signal_lister.h"
#include "store/signal_listing.h"
#include "store/signal_row.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/watch_store.h"
#include "util/json_text.h"
#include "util/text.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The texts that relate a signal to cards, read from its stored record without a tree where
// the record is in the form the store writes; false when the record is not a JSON object.
bool read_texts(std::string_view data, DatedSignal& sig, std::vector<json::RawMember>& members) {
  // The targets point into `sig`, so the texts land directly in the caller's signal. The keys
  // carry their quotes, as they stand in the raw JSON text.
  const store::TextField fields[] = {{"\"region\"", &sig.region},   {"\"title\"", &sig.title},
                                     {"\"quote\"", &sig.quote},     {"\"pain\"", &sig.pain},
                                     {"\"pain_zh\"", &sig.pain_zh}, {"\"url\"", &sig.url}};
  return store::read_texts(data, fields, members);
}

// A JSON column read back; `fallback` when it is null or broken.
Json parse_column(const Json& row, const char* column, const Json& fallback) {
  // Only the parse is checked, not the type: a column that holds valid JSON of another kind than
  // `fallback` is returned as it is.
  std::optional<Json> value = json::parse(json::str(row, column));
  return value ? *value : fallback;
}

// A count from an experiment payload: numbers are truncated, empty text and null count as 0.
long long parse_count(const Json& value, std::string_view field) {
  // An explicit null means 0 here. A key that is absent from the payload never reaches this
  // function, because save_experiment then keeps the stored count.
  if (value.is_null()) return 0;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return json::to_integer(value).value_or(0);
  // Arrays and objects are turned into their JSON text, which fails the number check below and so
  // throws.
  std::string text = value.is_string() ? text::trim(value.get<std::string>()) : json::dump(value);
  if (text.empty()) return 0;
  // std::from_chars accepts a leading minus but no plus, so the plus is stepped over: "+5" is read
  // as 5.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  long long out = 0;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  // The whole text must be used up. "12" gives 12, while "12a" stops at the a and throws, and so
  // does "3.5", although the JSON number 3.5 is truncated to 3. A value too large for long long
  // sets ec and throws too.
  if (ec != std::errc() || ptr != end) {
    throw std::invalid_argument("store: " + std::string(field) + " is not a number: " + text);
  }
  return out;
}

}  // namespace

namespace store {

// Returns how many rows were new: three signals of which one is already stored give 2. It opens no
// transaction itself; add_signals wraps it in one, so that the rows and their index entries are
// committed together.
int insert_signals(sqlite::Database& db, const Json& signals, std::string_view scan_id) {
  if (!signals.is_array()) return 0;
  sqlite::Statement insert = db.prepare(
      "INSERT OR IGNORE INTO signals (id, dedupe_key, source, platform, lang, date, money_level,"
      " confidence, signal_score, cluster, status, data, created_at, scan_id)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  search_index::Writer index(db);
  WatchRecorder watch(db);
  std::string created = now();
  SignalRow row;
  int added = 0;
  for (const Json& sig : signals) {
    insert.reset();  // before the row's buffers change: the statement reads them in place
    if (!row.read(sig)) continue;
    try {
      // The grouping is worked out before the row is stored, then handed to index.add once the
      // insert has produced a rowid.
      const near_duplicates::Grouping grouping = index.group(sig);
      row.bind(insert);
      // `created` and `scan_id` are read in place when the statement runs, so both must outlive
      // the loop and stay unchanged during it.
      insert.bind_in_place(13, created);
      // A signal without a scan is stored with NULL rather than empty text, and the index is told
      // the same through the flag passed to add.
      if (scan_id.empty()) {
        insert.bind(14, nullptr);
      } else {
        insert.bind_in_place(14, scan_id);
      }
      insert.run();
      // A duplicate was ignored by the insert. It has to be skipped here, because
      // last_insert_rowid would still name an earlier row and the index would tie this signal to
      // it.
      if (db.changes() == 0) continue;
      index.add(db.last_insert_rowid(), sig, row.status(), !scan_id.empty(), grouping);
      watch.record(sig);
      ++added;
    } catch (const sqlite::Error&) {
      // One unstorable row must not cost the rest of the batch.
    }
  }
  // Has to come before the caller commits, so that what the writer still holds goes into the same
  // transaction as the rows.
  index.flush();
  return added;
}

// Replaces the whole row: status and notes come from the card, so values set earlier through
// update_opportunity are overwritten. An empty status falls back to the default. The id is not
// checked here; upsert_opportunities filters out empty ones first.
void write_card(sqlite::Database& db, const Json& card) {
  std::string status = json::str(card, "status");
  db.run(
      "INSERT OR REPLACE INTO opportunities (id, data, status, notes, updated_at)"
      " VALUES (?, ?, ?, ?, ?)",
      json::str(card, "id"), stored_card_text(card), status.empty() ? "待验证" : status,
      json::str(card, "notes"), now());
}

// Expects the columns data, status, notes, updated_at in that order. The last three overwrite what
// the JSON says, because update_opportunity changes only the columns and leaves the copy inside
// data stale. Data that is not a JSON object gives nullopt.
std::optional<Json> card_of_row(sqlite::Statement& row) {
  std::optional<Json> card = json::parse(row.text(0));
  if (!card || !card->is_object()) return std::nullopt;
  (*card)["status"] = row.text(1);
  (*card)["notes"] = row.text(2);
  (*card)["updated_at"] = row.text(3);
  return card;
}

}  // namespace store

// One commit covers the whole batch; if something throws out of insert_signals, the commit is
// never reached.
int Store::add_signals(const Json& signals, std::string_view scan_id) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  int added = store::insert_signals(db, signals, scan_id);
  tx.commit();
  return added;
}

// Uses the same listing_rows query as signals(), so one filter selects the same rows for both;
// only the form of the result differs.
SignalList Store::listed_signals(const SignalFilter& filter) const {
  sqlite::Database db = connect();
  sqlite::Statement rows = store::listing_rows(db, filter);
  return store::list_signals(rows);
}

Json Store::signals(const SignalFilter& filter) const {
  sqlite::Database db = connect();
  sqlite::Statement rows = store::listing_rows(db, filter);
  return store::list_records(rows);
}

// An empty id answers with an empty array at once and never becomes a filter. Signals without a
// scan are stored with NULL, so there is no scan with an empty id to find.
Json Store::signals_by_scan(std::string_view scan_id) const {
  if (scan_id.empty()) return Json::array();
  SignalFilter filter;
  filter.scan_id = scan_id;
  return signals(filter);
}

// Gives nullopt when the id is unknown or when the lister turns the record down. The lister writes
// JSON text into `listed`, which is then parsed; `post` is filled by the same call but not needed
// here.
std::optional<Json> Store::listed_signal(std::string_view signal_id) const {
  sqlite::Database db = connect();
  sqlite::Statement row =
      db.prepare("SELECT data, status, scan_id FROM signals WHERE id = ?", signal_id);
  std::string listed, post;
  if (!row.step() || !store::SignalLister().list(row.text_view(0), row.text_view(1),
                                                 row.text_view(2), listed, post))
    return std::nullopt;
  return json::parse(listed);
}

// Streams the rows to `each` instead of collecting them. One DatedSignal is refilled for each row,
// so a callback must copy whatever it wants to keep after it returns.
void Store::each_dated_signal(std::string_view since,
                              const std::function<void(const DatedSignal&)>& each) const {
  sqlite::Database db = connect();
  // Dates compare as text, which matches time order for YYYY-MM-DD. With since = 2024-05-01,
  // 2024-04-30 is dropped, but "12 May" passes through the second branch because it does not have
  // that shape and cannot be compared. The outer parentheses make the sample clause apply to both
  // branches.
  sqlite::Statement rows = db.prepare(
      fmt::format("SELECT id, date, data, scan_id, money_level, platform, signal_score FROM signals"
                  " WHERE (date >= ?"
                  " OR (date NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'"
                  " AND date NOT IN ('', 'unknown'))){}",
                  store::sample_clause(db)),
      since);
  // Declared outside the loop so that its storage is reused from row to row.
  std::vector<json::RawMember> members;
  DatedSignal sig;
  while (rows.step()) {
    sig.id = rows.text_view(0);
    sig.date = rows.text_view(1);
    sig.scan_id = rows.text_view(3);
    sig.money_level = rows.text_view(4);
    sig.platform = rows.text_view(5);
    sig.score = rows.integer(6);
    // A record that is not a JSON object is passed over without a call.
    if (read_texts(rows.text_view(2), sig, members)) each(sig);
  }
}

// The version is the stored change counter as text; a caller can compare two answers to see
// whether the counter has moved.
std::string Store::library_version() const {
  sqlite::Database db = connect();
  return std::to_string(db.kept_scalar("SELECT changes FROM library_changes"));
}

bool Store::update_signal_status(std::string_view signal_id, std::string_view status) {
  return update_signal_statuses({std::string(signal_id)}, status) > 0;
}

// Counts updates, not distinct signals: SQLite counts a matched row even when its status stays the
// same. The ids a, a and x, with x unknown, give 2. All updates share one commit.
size_t Store::update_signal_statuses(const std::vector<std::string>& signal_ids,
                                     std::string_view status) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  sqlite::Statement update = db.prepare("UPDATE signals SET status = ? WHERE id = ?");
  size_t changed = 0;
  for (const std::string& id : signal_ids) {
    // A statement that has run must be reset before it can take new bindings.
    update.reset();
    update.bind(1, status).bind(2, id).run();
    changed += static_cast<size_t>(db.changes());
  }
  tx.commit();
  return changed;
}

// A card whose data cannot be read is left out, so the result can be shorter than the table.
Json Store::opportunities() const {
  sqlite::Database db = connect();
  sqlite::Statement rows =
      db.prepare("SELECT data, status, notes, updated_at FROM opportunities ORDER BY id");
  Json out = Json::array();
  while (rows.step())
    if (std::optional<Json> card = store::card_of_row(rows)) out.push_back(std::move(*card));
  return out;
}

std::optional<Json> Store::opportunity(std::string_view id) const {
  sqlite::Database db = connect();
  sqlite::Statement row =
      db.prepare("SELECT data, status, notes, updated_at FROM opportunities WHERE id = ?");
  row.bind(1, id);
  std::optional<Json> card = row.step() ? store::card_of_row(row) : std::nullopt;
  if (card) {
    // attach_first_party works on an array of cards, so the single card is wrapped for the call
    // and moved out again afterwards.
    Json one = Json::array({std::move(*card)});
    store::attach_first_party(db, one);
    card = std::move(one[0]);
  }
  return card;
}

// Entries that are not objects or have no id are skipped and not counted. When an id occurs twice
// in the input, both writes count and the later card stays.
int Store::upsert_opportunities(const Json& rows) {
  if (!rows.is_array()) return 0;
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  int written = 0;
  for (const Json& card : rows) {
    if (!card.is_object() || json::str(card, "id").empty()) continue;
    store::write_card(db, card);
    ++written;
  }
  tx.commit();
  return written;
}

// nullopt leaves a column alone, while an empty string is written. The result tells whether the
// card exists, not whether it changed: with both arguments empty it is true and updated_at stays
// as it was.
bool Store::update_opportunity(std::string_view opp_id, const std::optional<std::string>& status,
                               const std::optional<std::string>& notes) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  // Nothing has been written yet, so leaving without a commit loses nothing.
  if (db.scalar("SELECT COUNT(*) FROM opportunities WHERE id = ?", opp_id) == 0) return false;
  std::string updated = store::now();
  if (status) {
    db.run("UPDATE opportunities SET status = ?, updated_at = ? WHERE id = ?", *status, updated,
           opp_id);
  }
  if (notes) {
    db.run("UPDATE opportunities SET notes = ?, updated_at = ? WHERE id = ?", *notes, updated,
           opp_id);
  }
  tx.commit();
  return true;
}

// The one-signal form of link_signals_to_opportunity. A failure is passed on as it is. Zero added
// rows here mean that the signal was already linked, since evidence without a signal_id is added
// every time.
Json Store::link_signal_to_opportunity(std::string_view opp_id, const Json& evidence) {
  Json result = link_signals_to_opportunity(opp_id, Json::array({evidence}));
  if (!json::boolean(result, "ok")) return result;
  if (json::integer(result, "added", 0) == 0)
    return {{"ok", false}, {"error", "这条信号已经在该机会卡证据里"}};
  return {{"ok", true}, {"opp_id", opp_id}, {"evidence_count", result["evidence_count"]}};
}

// Reading the card, extending it and writing it back happen under one lock, because the evidence
// lives inside the JSON: two interleaved calls in this store would otherwise overwrite each
// other's additions.
Json Store::link_signals_to_opportunity(std::string_view opp_id, const Json& evidence) {
  auto failure = [](const char* error) { return Json{{"ok", false}, {"error", error}}; };
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  sqlite::Statement row = db.prepare("SELECT data FROM opportunities WHERE id = ?", opp_id);
  if (!row.step()) return failure("机会卡不存在");
  std::optional<Json> card = json::parse(row.text(0));
  if (!card || !card->is_object()) return failure("机会卡数据损坏");

  // Evidence that is missing or not an array counts as an empty list.
  Json list = card->contains("evidence") && (*card)["evidence"].is_array() ? (*card)["evidence"]
                                                                           : Json::array();
  std::set<std::string> linked;
  for (const Json& item : list) linked.insert(json::str(item, "signal_id"));
  long long added = 0, already = 0;
  for (const Json& item : evidence) {
    std::string signal_id = json::str(item, "signal_id");
    // Inserting into the set also catches repeats within this call. A card that holds s1 and
    // receives s1, s2, s2 and one item without an id ends with added 2, already 2 and an
    // evidence_count of 3. Items without an id are not compared, or the second of them would pass
    // for a duplicate.
    if (!signal_id.empty() && !linked.insert(signal_id).second) {
      ++already;
      continue;
    }
    list.push_back(item);
    ++added;
  }
  // When nothing was added, the card is not rewritten and updated_at keeps its value.
  if (added > 0) {
    Json check = card->contains("evidence_check") && (*card)["evidence_check"].is_object()
                     ? (*card)["evidence_check"]
                     : Json::object();
    // verified_count is set to the length of the whole list, while user_added grows by this call.
    // A card with 4 items and user_added 1 that gains 2 gets 6 and 3.
    check["verified_count"] = list.size();
    check["user_added"] = json::integer(check, "user_added", 0) + added;
    (*card)["evidence"] = list;
    (*card)["evidence_check"] = check;
    // Only data and its time are written; the status and notes columns keep their values.
    db.run("UPDATE opportunities SET data = ?, updated_at = ? WHERE id = ?", json::dump(*card),
           store::now(), opp_id);
    tx.commit();
  }
  return {{"ok", true},
          {"opp_id", opp_id},
          {"evidence_count", list.size()},
          {"added", added},
          {"already_linked", already}};
}

// The result is an object keyed by opp_id, with steps parsed from its stored JSON text.
Json Store::experiments() const {
  sqlite::Database db = connect();
  Json out = Json::object();
  for (Json& row : db.prepare("SELECT * FROM experiments").rows()) {
    row["steps"] = parse_column(row, "steps", Json::array());
    // The id must be read before the row is moved into `out`.
    std::string id = json::str(row, "opp_id");
    out[id] = std::move(row);
  }
  return out;
}

// Merges the payload over the stored row and writes the whole row back. A count that cannot be
// parsed throws before the first write, so the stored experiment stays as it was.
Json Store::save_experiment(std::string_view opp_id, const Json& payload) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  // Stays empty on the first save, so the fallbacks below yield counts of 0, the result "pending"
  // and a start time of now.
  Json stored = Json::object();
  if (sqlite::Statement row = db.prepare("SELECT * FROM experiments WHERE opp_id = ?", opp_id);
      row.step()) {
    stored = row.row();
  }
  // A key that is present counts even when its value is null: "replies": null sets the count to 0,
  // while leaving the key out keeps the stored number.
  auto has = [&](const char* key) { return payload.is_object() && payload.contains(key); };
  auto count = [&](const char* key) {
    return has(key) ? parse_count(payload[key], key) : json::integer(stored, key, 0);
  };

  Json steps = has("steps") ? payload["steps"] : parse_column(stored, "steps", Json::array());
  long long replies = count("replies");
  long long prepays = count("prepays");
  // An empty result never clears the stored one; it falls back to that and then to "pending".
  std::string result = json::str(payload, "result");
  if (result.empty()) result = json::str(stored, "result");
  if (result.empty()) result = "pending";
  // Unlike the result, a note can be cleared with an empty string; null or an absent key keeps the
  // old note.
  std::string note = has("note") && !payload["note"].is_null() ? json::str(payload, "note")
                                                               : json::str(stored, "note");
  std::string now = store::now();
  // The row is replaced as a whole, so the first start time has to be carried over or each save
  // would reset it.
  std::string started = json::str(stored, "started_at");
  db.run(
      "INSERT OR REPLACE INTO experiments"
      " (opp_id, steps, replies, prepays, result, note, started_at, updated_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      opp_id, json::dump(steps), replies, prepays, result, note, started.empty() ? now : started,
      now);
  // Each change of the counts is kept with its time: the card's evidence dates every one.
  if (replies != json::integer(stored, "replies", 0) ||
      prepays != json::integer(stored, "prepays", 0))
    db.run(
        "INSERT INTO experiment_counts (opp_id, replies, prepays, recorded_at) VALUES (?, ?, ?, ?)",
        opp_id, replies, prepays, now);
  // The experiment and its count entry are committed together. With 2 replies stored, a payload of
  // "5" logs 5 and the unchanged prepays; a first save with both at 0 logs nothing.
  tx.commit();
  return {{"ok", true}, {"opp_id", opp_id}};
}

// The scan row and the last_scan setting share one time and one commit, so the setting cannot name
// a scan that was not stored.
void Store::add_scan(std::string_view scan_id, const std::vector<std::string>& sources,
                     std::string_view mode, std::string_view keywords) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  std::string now = store::now();
  db.run(
      "INSERT INTO scans (id, started_at, sources, status, mode, keywords)"
      " VALUES (?, ?, ?, 'running', ?, ?)",
      scan_id, now, text::join(sources, ","), mode, keywords);
  db.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_scan', ?)", now);
  tx.commit();
}

// The errors are stored as JSON text, which scans() parses back. An unknown scan_id changes no row
// and raises no error.
void Store::finish_scan(std::string_view scan_id, int added, const std::vector<std::string>& errors,
                        std::string_view summary) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run(
      "UPDATE scans SET finished_at = ?, added = ?, errors = ?, status = 'done', summary = ?"
      " WHERE id = ?",
      store::now(), added, json::dump(Json(errors)), summary, scan_id);
}

Json Store::scans(int limit) const {
  sqlite::Database db = connect();
  Json out = db.prepare("SELECT * FROM scans ORDER BY started_at DESC LIMIT ?", limit).rows();
  for (Json& scan : out) scan["errors"] = parse_column(scan, "errors", Json::array());
  return out;
}

long long Store::scan_count() const { return connect().scalar("SELECT COUNT(*) FROM scans"); }

// The newest by start time, which may still be running; JSON null when there are no scans.
Json Store::latest_scan() const {
  Json newest = scans(1);
  return newest.empty() ? Json(nullptr) : newest[0];
}

// Scans that are still running do not count. EXISTS can stop at the first match instead of
// counting them all.
bool Store::has_finished_scan() const {
  sqlite::Database db = connect();
  return db.scalar("SELECT EXISTS (SELECT 1 FROM scans WHERE status = 'done')") != 0;
}

void Store::add_report(std::string_view name, std::string_view path) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run("INSERT INTO reports (name, path, created_at) VALUES (?, ?, ?)", name, path, store::now());
}

Json Store::reports(int limit) const {
  sqlite::Database db = connect();
  return db.prepare("SELECT * FROM reports ORDER BY id DESC LIMIT ?", limit).rows();
}

Json Store::stats() const {
  // The shared pointer is held until the result is built, because `stored` is only a reference
  // into the index.
  const std::shared_ptr<const store::LibraryIndex> index = library_index();
  const Json& stored = index->stored;
  // The card count comes from listed_card_count and not from the index, unlike the other figures.
  return {
      {"signals", stored["signals"]},
      {"high_confidence", stored["high_confidence"]},
      {"paying_signals", stored["paying_signals"]},
      {"samples", stored["samples"]},
      {"opportunities", listed_card_count()},
      {"by_source", stored["by_source"]},
      {"by_money", stored["by_money"]},
  };
}

}  // namespace fennix
