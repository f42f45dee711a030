#include "store/token_key.h"

#include <algorithm>
#include <vector>

#include "store/sqlite.h"
#include "util/hash.h"

namespace fennix::store {
namespace {

constexpr size_t kTokenChars = 32;
constexpr size_t kKeyChars = 64;

bool is_lower_hex(std::string_view value, size_t size) {
  return value.size() == size && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The tables beyond kTokenTables whose rows name a token: they do not move with it (accounts
// and sessions are rebound by their own statements; chat history stays with the browser).
constexpr std::array<const char*, 3> kOtherTokenTables{"accounts", "sessions", "chat_history"};

std::vector<std::string> token_tables(sqlite::Database& db) {
  std::vector<std::string> out;
  auto add = [&](const auto& tables) {
    for (const char* table : tables)
      if (db.has_table(table)) out.emplace_back(table);
  };
  add(kTokenTables);
  add(kOtherTokenTables);
  return out;
}

}  // namespace

std::string token_key(std::string_view token) { return hash::sha256_hex(token); }

bool is_token_key(std::string_view value) { return is_lower_hex(value, kKeyChars); }

long long key_plain_tokens(sqlite::Database& db) {
  std::vector<std::string> tables = token_tables(db);
  long long changed = 0;
  const long long secure_delete = db.scalar("PRAGMA secure_delete");
  {
    sqlite::Transaction tx(db);
    // One map of every plain token to its key, so each table is rewritten in one statement.
    db.exec("CREATE TEMP TABLE token_keys (token TEXT PRIMARY KEY, key TEXT NOT NULL)");
    for (const std::string& table : tables) {
      sqlite::Statement plain = db.prepare("SELECT DISTINCT token FROM " + table +
                                           " WHERE length(token) = " + std::to_string(kTokenChars));
      while (plain.step()) {
        std::string token = plain.text(0);
        if (is_lower_hex(token, kTokenChars))
          db.run("INSERT OR IGNORE INTO temp.token_keys (token, key) VALUES (?, ?)", token,
                 token_key(token));
      }
    }
    bool any = db.scalar("SELECT COUNT(*) FROM temp.token_keys") > 0;
    // The space the tokens held is zeroed as it is freed, so no copy of one stays in the file.
    if (any) db.exec("PRAGMA secure_delete = ON");
    for (const std::string& table : any ? tables : std::vector<std::string>{}) {
      // A row of the key that is already there (an older version wrote the token again after
      // an upgrade) gives way to the token's, as when rows move to a token.
      const char* update = table == "accounts" ? "UPDATE " : "UPDATE OR REPLACE ";
      changed +=
          db.run(std::string(update) + table +
                 " SET token = (SELECT k.key FROM temp.token_keys k WHERE k.token = " + table +
                 ".token) WHERE token IN (SELECT token FROM temp.token_keys)");
    }
    db.exec("DROP TABLE temp.token_keys");
    tx.commit();
  }
  if (changed > 0) {
    db.exec(secure_delete ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF");
    // The write-ahead log still holds pages as they were: they go into the file, and it empties.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return changed;
}

}  // namespace fennix::store
