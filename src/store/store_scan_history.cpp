// Scan history: per visitor token, the finished scans' conclusions, each token keeping only its
// newest rows. The table scan_history is made by create_app_tables. Database errors reach the
// caller.
#include <mutex>

#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {

void Store::add_scan_history(std::string_view token, std::string_view scan_id,
                             std::string_view summary, const Json& signals,
                             std::string_view window_desc, int kept) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  db.run(
      "INSERT INTO scan_history (token, scan_id, summary, signals, window_desc, created_at)"
      " VALUES (?, ?, ?, ?, ?, ?)",
      token, scan_id, summary, json::dump(signals), window_desc, store::now());
  db.run(
      "DELETE FROM scan_history WHERE token = ? AND id NOT IN"
      " (SELECT id FROM scan_history WHERE token = ? ORDER BY id DESC LIMIT ?)",
      token, token, kept);
  tx.commit();
}

Json Store::scan_history(std::string_view token, int limit) const {
  sqlite::Database db = connect();
  Json rows = db.prepare(
                    "SELECT id, scan_id, summary, signals, window_desc, created_at"
                    " FROM scan_history WHERE token = ? ORDER BY id DESC LIMIT ?",
                    token, limit)
                  .rows();
  for (Json& row : rows) {
    auto parsed = json::parse(json::str(row, "signals"));
    row["signals"] = parsed && parsed->is_array() ? *parsed : Json::array();
  }
  return rows;
}

}  // namespace fennix
