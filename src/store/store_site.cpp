// The small tables of the public site: landing leads and pages, purchase intents, visitors'
// search settings and the audit log. Their readers swallow database errors.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "store/rows.h"
#include "store/secure.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The number of newest chat intents that add_chat_intent leaves in the table after each insert.
constexpr int kChatIntentsKept = 2000;

// Empty text is refused explicitly, since all_of is true for an empty range. Signs and spaces fail
// too, so "-1" and " 7" are not ids.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rewrites the named fields in place. They must be columns that the query selected under the same
// names.
void unprotect_fields(Json& rows, std::initializer_list<const char*> fields) {
  for (Json& row : rows) {
    for (const char* field : fields) row[field] = secure::unprotect(json::str(row, field));
  }
}

}  // namespace

// Returns false when the database refuses the row. Only sqlite::Error is caught, so a failure of
// another kind still reaches the caller.
bool Store::add_landing_lead(std::string_view opp_id, std::string_view opp_name,
                             std::string_view contact, std::string_view need, std::string_view vote,
                             std::string_view ip) {
  try {
    Guard guard(lock_);
    sqlite::Database db = connect();
    // Contact and need are cut before they are protected: the limits then apply to the plain text,
    // and the protected form is never shortened, which could make it unreadable.
    db.run(
        "INSERT INTO landing_leads (opp_id, opp_name, contact, need, vote, ip, seen, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
        text::cut(opp_id, 80), text::cut(opp_name, 200), secure::protect(text::cut(contact, 200)),
        secure::protect(text::cut(need, 1000)), text::cut(vote, 40), text::cut(ip, 80),
        store::now());
    return true;
  } catch (const sqlite::Error&) {
    return false;
  }
}

// An empty opp_id selects the leads of all cards. The limit is held between 1 and 500, so 0 gives
// one row and 9999 gives 500.
Json Store::landing_leads(int limit, std::string_view opp_id) const {
  try {
    sqlite::Database db = connect();
    Json rows = db.prepare(
                      "SELECT id, opp_id, opp_name, contact, need, vote, ip, seen, created_at"
                      " FROM landing_leads WHERE coalesce(?1, '') = '' OR opp_id = ?1"
                      " ORDER BY id DESC LIMIT ?2",
                      opp_id, std::clamp(limit, 1, 500))
                    .rows();
    // Done after the query, on the rows that are returned, so callers see plain text.
    unprotect_fields(rows, {"contact", "need"});
    return rows;
  } catch (const sqlite::Error&) {
    return Json::array();
  }
}

// NULL, empty text and 0 all count as unread; comparing as text lets one test cover them. A
// database error also reads as 0.
int Store::unread_landing_leads() const {
  try {
    sqlite::Database db = connect();
    return static_cast<int>(db.scalar(
        "SELECT COUNT(*) FROM landing_leads WHERE COALESCE(CAST(seen AS TEXT), '') IN ('', '0')"));
  } catch (const sqlite::Error&) {
    return 0;
  }
}

// nullopt marks all unread leads, while an empty list marks none. A caller must not swap the two.
int Store::mark_landing_leads_seen(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) {
    Guard guard(lock_);
    sqlite::Database db = connect();
    return db.run(
        "UPDATE landing_leads SET seen = 1 WHERE COALESCE(CAST(seen AS TEXT), '') IN ('', '0')");
  }
  std::vector<std::string> numeric;
  // Ids that are not plain digits are dropped, and the rest are still marked.
  std::copy_if(ids->begin(), ids->end(), std::back_inserter(numeric), all_digits);
  if (numeric.empty()) return 0;
  // The text starts with one placeholder and the loop adds the others from index 1, so three ids
  // give (?, ?, ?). This relies on the return above for an empty list. The ids themselves are
  // bound, not written into the SQL.
  std::string sql = "UPDATE landing_leads SET seen = 1 WHERE id IN (?";
  for (size_t i = 1; i < numeric.size(); ++i) sql += ", ?";
  sql += ")";
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Statement update = db.prepare(sql);
  // SQLite numbers its parameters from 1, hence i + 1.
  for (size_t i = 0; i < numeric.size(); ++i) update.bind(static_cast<int>(i + 1), numeric[i]);
  update.run();
  // Includes leads that were already seen, since this UPDATE does not test the column; the count
  // for nullopt covers unread ones only.
  return db.changes();
}

// Returns the number of deleted rows, so 0 means that there was no such lead.
int Store::delete_landing_lead(long long lead_id) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  return db.run("DELETE FROM landing_leads WHERE id = ?", lead_id);
}

// Adds or replaces the pages of the given cards; pages of cards that are not in the list stay. An
// error before the commit drops the whole batch, not just one card.
void Store::save_landing_pages(const Json& cards) {
  if (!cards.is_array()) return;
  try {
    Guard guard(lock_);
    sqlite::Database db = connect();
    sqlite::Transaction tx(db);
    std::string now = store::now();
    for (const Json& card : cards) {
      // An entry that is not an object gets an empty id and is skipped by the next check.
      std::string id = card.is_object() ? json::str(card, "id") : "";
      if (id.empty()) continue;
      db.run("INSERT OR REPLACE INTO landing_pages (id, data, updated_at) VALUES (?, ?, ?)", id,
             store::stored_card_text(card), now);
    }
    tx.commit();
  } catch (const sqlite::Error&) {
    // The public page falls back to the live card list.
  }
}

// nullopt covers an unknown id, data that does not parse and a database error alike; the caller
// cannot tell them apart.
std::optional<Json> Store::landing_page(std::string_view opp_id) const {
  try {
    sqlite::Database db = connect();
    sqlite::Statement row = db.prepare("SELECT data FROM landing_pages WHERE id = ?", opp_id);
    if (!row.step()) return std::nullopt;
    return json::parse(row.text(0));
  } catch (const sqlite::Error&) {
    return std::nullopt;
  }
}

// The insert and the trimming share one transaction, so a committed insert always comes with the
// cap applied. With 2000 rows present, the new row pushes out the one with the lowest id.
bool Store::add_chat_intent(std::string_view question, long long score, std::string_view level,
                            std::string_view labels, std::string_view source) {
  try {
    Guard guard(lock_);
    sqlite::Database db = connect();
    sqlite::Transaction tx(db);
    db.run(
        "INSERT INTO chat_intents (question, score, level, labels, source, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        secure::protect(text::cut(question, 800)), score, text::cut(level, 20),
        text::cut(labels, 200), text::cut(source, 20), store::now());
    db.run(
        "DELETE FROM chat_intents WHERE id NOT IN"
        " (SELECT id FROM chat_intents ORDER BY id DESC LIMIT ?)",
        kChatIntentsKept);
    tx.commit();
    return true;
  } catch (const sqlite::Error&) {
    return false;
  }
}

// The limit is held between 1 and 300, and the question is the one protected field to be turned
// back.
Json Store::chat_intents(int limit) const {
  try {
    sqlite::Database db = connect();
    Json rows = db.prepare(
                      "SELECT id, question, score, level, labels, source, created_at"
                      " FROM chat_intents ORDER BY id DESC LIMIT ?",
                      std::clamp(limit, 1, 300))
                    .rows();
    unprotect_fields(rows, {"question"});
    return rows;
  } catch (const sqlite::Error&) {
    return Json::array();
  }
}

// "days" is returned as it was given, while the window is at least one day long: 0 is echoed as 0
// but covers the last 86400 seconds.
Json Store::chat_intent_stats(int days) const {
  Json out = {{"total", 0}, {"hot", 0}, {"avg_score", 0.0}, {"days", days}};
  try {
    // The bound is compared with created_at as text, so this format and that of store::now() have
    // to sort alike. Seven days reach back 604800 seconds.
    std::string since = timefmt::local(clock().now() - std::max(1, days) * 86400LL);
    sqlite::Database db = connect();
    // The comparison level = 'hot' yields 1 or 0, so its sum is the number of hot rows. Over no
    // rows SUM gives NULL, which COALESCE turns into 0; AVG stays NULL and is tested below.
    sqlite::Statement row = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(level = 'hot'), 0), AVG(score)"
        " FROM chat_intents WHERE created_at >= ?",
        since);
    if (row.step()) {
      out["total"] = row.integer(0);
      out["hot"] = row.integer(1);
      // Rounds to one decimal: 66.67 becomes 666.7, then 667, then 66.7. Without rows the average
      // keeps its 0.0.
      if (!row.is_null(2)) out["avg_score"] = std::round(row.real(2) * 10.0) / 10.0;
    }
  } catch (const sqlite::Error&) {
    // Zeros, as for an empty table.
  }
  return out;
}

// Both keys are present in the result even when nothing is stored, with empty text as their value.
// The api_key comes back in plain form.
Json Store::get_search_config(std::string_view token) const {
  Json out = {{"provider", ""}, {"api_key", ""}};
  try {
    sqlite::Database db = connect();
    sqlite::Statement row =
        db.prepare("SELECT provider, api_key FROM user_search WHERE token = ?", token);
    if (row.step()) {
      out["provider"] = row.text(0);
      out["api_key"] = secure::unprotect(row.text(1));
    }
  } catch (const sqlite::Error&) {
    // No stored settings: the caller uses the built-in search.
  }
  return out;
}

// Trimming comes before cutting, so spaces around the text do not use up the limit. An empty
// api_key replaces the stored one. Unlike the reader, this lets database errors reach the caller.
void Store::save_search_config(std::string_view token, std::string_view provider,
                               std::string_view api_key) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run(
      "INSERT INTO user_search (token, provider, api_key, updated_at) VALUES (?, ?, ?, ?)"
      " ON CONFLICT(token) DO UPDATE SET provider = excluded.provider,"
      " api_key = excluded.api_key, updated_at = excluded.updated_at",
      token, text::cut(text::trim(provider), 20),
      secure::protect(text::cut(text::trim(api_key), 300)), store::now());
}

// Returns an empty object when nothing is stored, unlike get_search_config, so callers have to
// check before they read a field.
Json Store::get_user_llm(std::string_view token) const {
  try {
    sqlite::Database db = connect();
    sqlite::Statement row =
        db.prepare("SELECT base, model, key FROM user_llm WHERE token = ?", token);
    if (row.step())
      return {
          {"base", row.text(0)}, {"model", row.text(1)}, {"key", secure::unprotect(row.text(2))}};
  } catch (const sqlite::Error&) {
    // The visitor then runs on the server's local model.
  }
  return Json::object();
}

// Replaces the visitor's whole row, so base, model and key must all be passed each time. They are
// neither trimmed nor cut, and database errors reach the caller.
void Store::save_user_llm(std::string_view token, std::string_view base, std::string_view model,
                          std::string_view key) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  db.run(
      "INSERT OR REPLACE INTO user_llm (token, base, model, key, updated_at) VALUES (?, ?, ?, ?, "
      "?)",
      token, base, model, secure::protect(key), store::now());
}

// Each field is cut to its own limit, so a long detail is shortened and not refused.
void Store::audit(std::string_view actor, std::string_view action, std::string_view target,
                  std::string_view detail, std::string_view ip) {
  try {
    Guard guard(lock_);
    sqlite::Database db = connect();
    db.run(
        "INSERT INTO admin_audit (actor, action, target, detail, ip, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        text::cut(actor, 40), text::cut(action, 60), text::cut(target, 160), text::cut(detail, 400),
        text::cut(ip, 80), store::now());
  } catch (const sqlite::Error&) {
    // Auditing never stops the action it records.
  }
}

// Newest entries first, between 1 and 200 of them. An empty array can mean an empty log or a
// failed read.
Json Store::audit_log(int limit) const {
  try {
    sqlite::Database db = connect();
    return db
        .prepare(
            "SELECT actor, action, target, detail, ip, created_at FROM admin_audit"
            " ORDER BY id DESC LIMIT ?",
            std::clamp(limit, 1, 200))
        .rows();
  } catch (const sqlite::Error&) {
    return Json::array();
  }
}

}  // namespace fennix
