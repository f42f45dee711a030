// Usage tracking: page events, the user's useful / useless votes and the items they keep
// opening or asking about. Every operation lets database errors reach the caller, whose usage
// tracking then quietly counts nothing.
#include "store/sqlite.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// The guard serialises writers of this store, and as its mutex is recursive, a thread that already
// holds the lock can call in. Only the event and title are cut, to 40 and 160.
void Store::add_event(std::string_view token, std::string_view event, std::string_view title) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run("INSERT INTO events (token, event, title, created_at) VALUES (?, ?, ?, ?)", token,
         text::cut(event, 40), text::cut(title, 160), store::now());
}

Json Store::event_counts() const {
  sqlite::Database db = connect();
  sqlite::Statement rows =
      db.prepare("SELECT event, COUNT(*) AS n FROM events GROUP BY event ORDER BY n DESC, event");
  Json out = Json::object();
  while (rows.step()) out[rows.text(0)] = rows.integer(1);
  return out;
}

// The first ten characters of created_at are its date, so "2024-05-01 09:30:00" counts under
// "2024-05-01". A day without events has no row, so the limit counts days that had events, newest
// first, and the result may reach further back than that many calendar days.
Json Store::events_by_day(int days) const {
  sqlite::Database db = connect();
  return db
      .prepare(
          "SELECT substr(created_at, 1, 10) AS d, COUNT(*) AS n FROM events"
          " GROUP BY d ORDER BY d DESC LIMIT ?",
          days)
      .rows();
}

void Store::add_feedback(std::string_view token, std::string_view title, std::string_view url,
                         std::string_view vote) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run("INSERT INTO feedback (token, title, url, vote, created_at) VALUES (?, ?, ?, ?, ?)", token,
         title, url, vote, store::now());
}

Json Store::feedback_votes() const {
  sqlite::Database db = connect();
  return db.prepare("SELECT title, url, vote FROM feedback ORDER BY id").rows();
}

void Store::add_focus_item(std::string_view token, std::string_view type, std::string_view title,
                           std::string_view url) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  // The first time an item is kept it starts at count 1. The same token, type and title again
  // raises the count and renews created_at, while the url stays the one first stored. The conflict
  // clause needs a unique index on those three columns.
  db.run(
      "INSERT INTO focus_items (token, type, title, url, created_at, count)"
      " VALUES (?, ?, ?, ?, ?, 1)"
      " ON CONFLICT(token, type, title) DO UPDATE SET count = count + 1,"
      " created_at = excluded.created_at",
      token, type, title, url, store::now());
}

// As created_at moves with each repeat, the order is by last use; rowid settles items touched in
// the same second.
Json Store::focus_items(std::string_view token, int limit) const {
  sqlite::Database db = connect();
  return db
      .prepare(
          "SELECT type, title, url, count, created_at FROM focus_items WHERE token = ?"
          " ORDER BY created_at DESC, rowid DESC LIMIT ?",
          token, limit)
      .rows();
}

}  // namespace fennix
