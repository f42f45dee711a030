/*
 * Keeps a short scan history per token in the scan_history table. add_history stores a cut-down
 * copy of the signals as JSON text and prunes the token's old rows in the same transaction;
 * history reads the rows back, newest first, and turns that text into arrays again.
 */
#include "scan/scan_history.h"

#include <mutex>

#include "store/store.h"

namespace fennix::scan {
namespace {

constexpr const char* kShownFields[] = {"title", "pain_zh", "pain", "url", "region", "platform"};

Json brief_signals(const Json& signals) {
  Json out = Json::array();
  if (!signals.is_array()) return out;
  for (const Json& sig : signals) {
    // The limit counts stored entries, so skipped non-objects do not use up a place.
    if (out.size() >= static_cast<size_t>(kHistorySignals)) break;
    if (!sig.is_object()) continue;
    Json brief = Json::object();
    // Every brief has all the fields, with empty text for a missing one.
    for (const char* field : kShownFields) brief[field] = sig.contains(field) ? sig[field] : "";
    out.push_back(std::move(brief));
  }
  return out;
}

}  // namespace

void add_history(Store& store, std::string_view token, std::string_view scan_id,
                 std::string_view summary, const Json& signals, std::string_view window_desc) {
  std::lock_guard<std::recursive_mutex> guard(store.lock());
  sqlite::Database db = store.connect();
  sqlite::Transaction tx(db);
  db.run(
      "INSERT INTO scan_history (token, scan_id, summary, signals, window_desc, created_at)"
      " VALUES (?, ?, ?, ?, ?, ?)",
      token, scan_id, summary, json::dump(brief_signals(signals)), window_desc, store::now());
  // Runs after the insert so that the new row counts towards the limit. The outer token test keeps
  // other tokens' rows from being deleted.
  db.run(
      "DELETE FROM scan_history WHERE token = ? AND id NOT IN"
      " (SELECT id FROM scan_history WHERE token = ? ORDER BY id DESC LIMIT ?)",
      token, token, kHistoryKept);
  tx.commit();
}

Json history(const Store& store, std::string_view token, int limit) {
  sqlite::Database db = store.connect();
  Json rows = db.prepare(
                    "SELECT id, scan_id, summary, signals, window_desc, created_at"
                    " FROM scan_history WHERE token = ? ORDER BY id DESC LIMIT ?",
                    token, limit)
                  .rows();
  for (Json& row : rows) {
    auto parsed = json::parse(json::str(row, "signals"));
    // Text that does not parse to an array becomes an empty list, so one damaged row does not
    // spoil the rest.
    row["signals"] = parsed && parsed->is_array() ? *parsed : Json::array();
  }
  return rows;
}

}  // namespace fennix::scan
