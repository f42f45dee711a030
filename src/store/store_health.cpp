// The health probes of outside dependencies: one row per probe, the newest rows kept per
// dependency. Database errors reach the caller.
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

void Store::add_health_probe(const HealthProbe& probe) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  db.run(
      "INSERT INTO source_health (source_id, state, detail, latency_ms, items, checked_at, origin)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      probe.id, probe.state, probe.detail, probe.latency_ms, probe.items, probe.checked_at,
      probe.origin);
  // Probes of every origin count towards kHealthKept, so frequent probes of other origins can push
  // out the scan rows that scan_durations averages.
  db.run(
      "DELETE FROM source_health WHERE source_id = ? AND id NOT IN"
      " (SELECT id FROM source_health WHERE source_id = ? ORDER BY id DESC LIMIT ?)",
      probe.id, probe.id, kHealthKept);
  tx.commit();
}

// Builds one entry per dependency in a single pass that relies on the newest row coming first:
// that row sets the current state, and older ones only extend the history and fill dates still
// empty.
Json Store::source_health() const {
  sqlite::Database db = connect();
  sqlite::Statement rows = db.prepare(
      "SELECT source_id, state, detail, latency_ms, items, checked_at, origin FROM source_health"
      " ORDER BY source_id, id DESC");
  Json out = Json::object();
  while (rows.step()) {
    const std::string id = rows.text(0);
    const std::string state = rows.text(1);
    auto [it, first] = out.emplace(id, Json::object());
    Json& entry = *it;
    if (first) {
      entry = {{"state", state},
               {"detail", rows.text(2)},
               {"latency_ms", rows.integer(3)},
               {"items", rows.integer(4)},
               {"checked_at", rows.text(5)},
               {"origin", rows.text(6)},
               {"last_ok_at", ""},
               {"probed_at", ""},
               {"history", Json::array()}};
    }
    entry["history"].push_back(state);
    // The first match is the latest one. With states error, ok, ok from newest to oldest, state
    // stays error and last_ok_at is the second row's time; with no ok row it stays empty.
    if (state == "ok" && entry["last_ok_at"] == "") entry["last_ok_at"] = rows.text(5);
    if (rows.text(6) != "scan" && entry["probed_at"] == "") entry["probed_at"] = rows.text(5);
  }
  return out;
}

std::map<std::string, double> Store::scan_durations() const {
  sqlite::Database db = connect();
  sqlite::Statement rows = db.prepare(
      "SELECT source_id, latency_ms FROM source_health WHERE origin = 'scan'"
      " ORDER BY source_id, id DESC");
  std::map<std::string, std::pair<double, int>> sums;
  while (rows.step()) {
    auto& [sum, n] = sums[rows.text(0)];
    // Rows come newest first, so once the quota is reached the older scans of this dependency are
    // skipped.
    if (n == kDurationsAveraged) continue;
    // Milliseconds become seconds: scans of 1500 and 2500 add up to 4.0 and average 2.0.
    sum += static_cast<double>(rows.integer(1)) / 1000;
    ++n;
  }
  std::map<std::string, double> out;
  // An entry exists only where a row was read, so the divisor is at least 1 as long as
  // kDurationsAveraged is positive.
  for (const auto& [id, sum_n] : sums) out[id] = sum_n.first / sum_n.second;
  return out;
}

}  // namespace fennix
