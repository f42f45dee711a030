// Token keys: what every table stores in place of a visitor token. A browser's token (the
// 32-hex value of its fennix_access cookie) is a row key only as its SHA-256, so a copy of the
// database or of a backup names every visitor's rows without holding a token that would reach
// them. The server turns a cookie into its key once, when the request arrives; from there on a
// caller is known by the key alone (an account's or developer's key is never a cookie's at all:
// sessions reach it). The hash needs no secret: a token is 128 random bits, so its hash cannot
// be guessed back, and a key that depends on nothing outside the database keeps every visitor's
// rows when the data folder moves to another machine. A visitor's own folder is named by the
// first 32 characters of the key (the folders made before keys were stored are named so too).
//
// Tables keyed by a token, by their `token` column: site_access, accounts, sessions, user_llm,
// focus_items, events, scan_history, feedback, watch_words, watch_rules, user_search and
// chat_history.
// A new per-token table keys its rows by token_key as well and joins kTokenTables when its rows
// follow the token as it moves.
//
// Thread-safety: pure functions, safe from any thread, except key_plain_tokens (below).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fennix::sqlite {
class Database;
}

namespace fennix::store {

// The row key of the token `token`: 64 lower-case hex characters.
std::string token_key(std::string_view token);
// Whether `value` has the form of a token key.
bool is_token_key(std::string_view value);

// Every table whose rows belong to a visitor token and move with it (store::AccountStore moves
// and deletes them); a table the file lacks is passed over.
inline constexpr std::array<const char*, 9> kTokenTables{
    "site_access", "user_llm",    "focus_items", "events",     "scan_history",
    "feedback",    "watch_words", "watch_rules", "user_search"};

// The step that upgrades a database made before token keys, run at every start: in one write
// transaction, every token of the issued form (32 characters) in a token-keyed table (the
// list above) becomes its key, the same token to the same key in every table, so what it
// owned stays together and moves, sessions and accounts still find it. Keys and the other
// values (the desktop's "local") stay as they are, so running it again changes nothing. The
// number of rows changed. Throws sqlite::Error when the database cannot be written; nothing
// changes then.
long long key_plain_tokens(sqlite::Database& db);

}  // namespace fennix::store
