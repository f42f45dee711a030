// Each visitor's conversation with the assistant, so that it comes back after a reload. What
// was asked and answered is personal: the texts are stored protected.
#include "store/secure.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {

// Inserts the message and trims the visitor's older ones in one transaction, so a failure in
// either leaves the history as it was. Sources that are no array are stored as an empty one.
void Store::add_chat_message(std::string_view token, std::string_view role,
                             std::string_view content, const Json& sources) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  db.run(
      "INSERT INTO chat_history (token, role, content, sources, created_at) VALUES (?, ?, ?, ?, ?)",
      token, role, secure::protect(content),
      json::dump(sources.is_array() ? sources : Json::array()), store::now());
  // Runs after the insert, so the new message counts among those kept. The inner query filters by
  // token too, since ids are shared by all visitors: were kChatKept 2, a token with ids 4, 7 and
  // 12 would lose 4.
  db.run(
      "DELETE FROM chat_history WHERE token = ?1 AND id NOT IN"
      " (SELECT id FROM chat_history WHERE token = ?1 ORDER BY id DESC LIMIT ?2)",
      token, kChatKept);
  tx.commit();
}

Json Store::chat_history(std::string_view token) const {
  sqlite::Database db = connect();
  sqlite::Statement rows = db.prepare(
      "SELECT role, content, sources, created_at FROM chat_history WHERE token = ? ORDER BY id",
      token);
  Json out = Json::array();
  while (rows.step()) {
    // Sources that fail to parse or are no array read as an empty array, so the message itself
    // still comes back.
    std::optional<Json> sources = json::parse(rows.text_view(2));
    out.push_back({{"role", rows.text(0)},
                   {"content", secure::unprotect(rows.text(1))},
                   {"sources", sources && sources->is_array() ? *sources : Json::array()},
                   {"created_at", rows.text(3)}});
  }
  return out;
}

int Store::clear_chat_history(std::string_view token) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sqlite::Database db = connect();
  return db.run("DELETE FROM chat_history WHERE token = ?", token);
}

}  // namespace fennix
