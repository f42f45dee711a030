// The scan status each site process writes while it scans, so that every process of one
// database answers the status of a scan another one runs. The table scan_status is made by
// create_app_tables. Database errors reach the caller.
#include <mutex>

#include "store/sqlite.h"
#include "store/store.h"
#include "util/clock.h"

namespace fennix {
namespace {

constexpr long long kScanStatusKeptSeconds = 24 * 3600;

}  // namespace

void Store::save_scan_status(std::string_view process, const Json& status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const long long now = static_cast<long long>(clock().now());
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  db.run("INSERT OR REPLACE INTO scan_status (process, status, written_at) VALUES (?, ?, ?)",
         process, json::dump(status), now);
  db.run("DELETE FROM scan_status WHERE written_at < ?", now - kScanStatusKeptSeconds);
  tx.commit();
}

Json Store::latest_scan_status() const {
  sqlite::Database db = connect();
  Json rows = db.prepare(
                    "SELECT process, status, written_at FROM scan_status"
                    " ORDER BY written_at DESC, process LIMIT 1")
                  .rows();
  if (rows.empty()) return nullptr;
  auto parsed = json::parse(json::str(rows[0], "status"));
  if (!parsed || !parsed->is_object()) return nullptr;
  Json out = std::move(*parsed);
  out["process"] = rows[0]["process"];
  const long long written = json::integer(rows[0], "written_at", 0);
  out["fresh"] = static_cast<long long>(clock().now()) - written <= kScanStatusFreshSeconds;
  return out;
}

}  // namespace fennix
