// The gap state of every card between the Chinese and the international market as the daily
// conclusion last saw it, so that it can name a card the day it turns one-sided.
#include <mutex>

#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {
namespace {

constexpr const char* kCardGaps =
    "CREATE TABLE IF NOT EXISTS card_gaps ("
    " card_id TEXT PRIMARY KEY, gap TEXT NOT NULL, previous TEXT NOT NULL DEFAULT '',"
    " changed_on TEXT NOT NULL)";

}  // namespace

std::map<std::string, CardGapState> Store::card_gap_states() const {
  sqlite::Database db = connect();
  db.exec(kCardGaps);
  sqlite::Statement rows = db.prepare("SELECT card_id, gap, previous, changed_on FROM card_gaps");
  std::map<std::string, CardGapState> out;
  while (rows.step()) out[rows.text(0)] = {rows.text(1), rows.text(2), rows.text(3)};
  return out;
}

void Store::save_card_gap_states(const std::map<std::string, CardGapState>& states) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  db.exec(kCardGaps);
  sqlite::Transaction tx(db);
  for (const auto& [id, state] : states)
    db.run(
        "INSERT OR REPLACE INTO card_gaps (card_id, gap, previous, changed_on)"
        " VALUES (?, ?, ?, ?)",
        id, state.gap, state.previous, state.changed_on);
  tx.commit();
}

}  // namespace fennix
