// The cards the radar lists, the decks of earlier lists, and the rule by which the first-run
// samples step aside.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "store/rows.h"
#include "store/samples.h"
#include "store/store.h"
#include "util/json_text.h"

namespace fennix {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The cards of the first start's list, before any deck was saved: the live cards when there are
// some, else every card.
constexpr const char* kFirstList =
    "SELECT id FROM opportunities WHERE id GLOB 'live-*'"
    " OR NOT EXISTS (SELECT 1 FROM opportunities WHERE id GLOB 'live-*')";

// The cards with their records, which read as an empty object when they are no JSON.
constexpr const char* kCards =
    "SELECT id, data, status, notes, updated_at, sample,"
    " CASE WHEN json_valid(data) THEN data ELSE '{}' END AS record FROM opportunities";

// A card of kCards, `o`, that the user has worked on and not given up. The status and notes in
// the columns (a signal's status too) are the user's; those in the record are what the card or
// signal was made with.
constexpr const char* kWorkedOn = R"sql(
  coalesce(o.status, '') <> '已放弃' AND (
    coalesce(o.status, '') <> coalesce(json_extract(o.record, '$.status'), '待验证')
    OR coalesce(o.notes, '') <> coalesce(json_extract(o.record, '$.notes'), '')
    OR EXISTS (SELECT 1 FROM experiments e WHERE e.opp_id = o.id)
    OR EXISTS (SELECT 1 FROM landing_leads l WHERE l.opp_id = o.id)
    OR EXISTS (
      SELECT 1 FROM json_each(o.record, '$.evidence') ev
      WHERE ev.type = 'object' AND (
        json_extract(ev.value, '$.added_by_user') = 1
        OR json_extract(ev.value, '$.signal_id') IN (
          SELECT id FROM signals WHERE status = 'starred'
          AND json_extract(CASE WHEN json_valid(data) THEN data ELSE '{}' END, '$.status')
              IS NOT 'starred'))))
)sql";

// A lead of landing_leads `l` that its card's owner has not seen.
constexpr const char* kUnseenLead = "(COALESCE(CAST(l.seen AS TEXT), '') IN ('', '0'))";

std::vector<std::string> ids_of(std::string_view text) {
  std::vector<std::string> out;
  std::optional<Json> list = json::parse(text);
  if (list && list->is_array())
    for (const Json& id : *list)
      if (id.is_string()) out.push_back(id.get<std::string>());
  return out;
}

// The current deck's card ids as JSON text, or nothing before the first deck.
std::optional<std::string> current_deck(sqlite::Database& db) {
  sqlite::Statement row = db.prepare("SELECT card_ids FROM card_decks ORDER BY id DESC LIMIT 1");
  if (!row.step()) return std::nullopt;
  return row.text(0);
}

void save_deck(sqlite::Database& db, const std::vector<std::string>& ids,
               std::string_view made_by) {
  db.run("INSERT INTO card_decks (created_at, made_by, card_ids) VALUES (?, ?, ?)", store::now(),
         made_by, json::dump(Json(ids)));
}

// The number after `prefix` in an id such as "live-20261221-07", or 0.
int live_number(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return 0;
  std::string_view digits = id.substr(prefix.size());
  int n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() && ptr == digits.data() + digits.size() ? n : 0;
}

int highest_live_number(sqlite::Database& db, std::string_view prefix) {
  int highest = 0;
  std::string pattern = std::string(prefix) + "*";
  for (const char* sql : {"SELECT id FROM opportunities WHERE id GLOB ?",
                          "SELECT opp_id FROM experiments WHERE opp_id GLOB ?",
                          "SELECT id FROM landing_pages WHERE id GLOB ?",
                          "SELECT opp_id FROM landing_leads WHERE opp_id GLOB ?"}) {
    sqlite::Statement rows = db.prepare(sql, pattern);
    while (rows.step()) highest = std::max(highest, live_number(rows.text(0), prefix));
  }
  return highest;
}

}  // namespace

namespace store {

bool samples_hidden(sqlite::Database& db) {
  return db.scalar(
             "SELECT coalesce((SELECT value FROM settings WHERE key = 'show_samples'), '0') <> '1'"
             " AND EXISTS (SELECT 1 FROM signals WHERE sample = 0)") != 0;
}

std::string_view sample_clause(sqlite::Database& db) {
  return samples_hidden(db) ? " AND sample = 0" : "";
}

}  // namespace store

bool Store::samples_hidden() const {
  sqlite::Database db = connect();
  return store::samples_hidden(db);
}

bool Store::has_own_data() const {
  sqlite::Database db = connect();
  return db.scalar("SELECT EXISTS (SELECT 1 FROM signals WHERE sample = 0)") != 0;
}

std::string Store::own_data_date() const {
  sqlite::Database db = connect();
  // Signals are only ever added, so the last one stored is the newest.
  sqlite::Statement row =
      db.prepare("SELECT created_at FROM signals WHERE sample = 0 ORDER BY rowid DESC LIMIT 1");
  return row.step() ? row.text(0).substr(0, 10) : "";
}

namespace {

// The cards the radar lists, without their first-party evidence (see Store::listed_cards).
Json listed_card_rows(sqlite::Database& db) {
  std::optional<std::string> deck = current_deck(db);
  std::string current = deck ? "SELECT value FROM json_each(?1)" : kFirstList;
  sqlite::Statement rows = db.prepare(fmt::format(
      "WITH current(id) AS ({0}), cards AS ({1})"
      " SELECT data, status, notes, updated_at, (id IN (SELECT id FROM current){2}),"
      " (SELECT COUNT(*) FROM landing_leads l WHERE l.opp_id = o.id AND {4}) FROM cards o"
      " WHERE (id IN (SELECT id FROM current){2}) OR ({3}) ORDER BY id",
      current, kCards, store::sample_clause(db), kWorkedOn, kUnseenLead));
  if (deck) rows.bind(1, *deck);
  Json out = Json::array();
  while (rows.step()) {
    std::optional<Json> card = store::card_of_row(rows);
    if (!card) continue;
    if (rows.integer(4) == 0) (*card)["kept"] = true;
    if (long long unread = rows.integer(5)) (*card)["unread_leads"] = unread;
    out.push_back(std::move(*card));
  }
  return out;
}

}  // namespace

Json Store::listed_cards() const {
  sqlite::Database db = connect();
  Json out = listed_card_rows(db);
  store::attach_first_party(db, out);
  return out;
}

size_t Store::listed_card_count() const {
  sqlite::Database db = connect();
  return listed_card_rows(db).size();
}

Json Store::replace_live_opportunities(Json cards, std::string_view id_prefix,
                                       std::string_view made_by) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  if (!current_deck(db)) {
    std::vector<std::string> first;
    for (sqlite::Statement rows = db.prepare(std::string(kFirstList) + " ORDER BY id");
         rows.step();)
      first.push_back(rows.text(0));
    if (!first.empty()) save_deck(db, first, "首次启动时的列表");
  }
  int offset = highest_live_number(db, id_prefix);
  std::vector<std::string> ids;
  for (Json& card : cards) {
    int own = live_number(json::str(card, "id"), id_prefix);
    card["id"] = fmt::format("{}{:02d}", id_prefix, offset + own);
    store::write_card(db, card);
    ids.push_back(json::str(card, "id"));
  }
  std::sort(ids.begin(), ids.end());
  save_deck(db, ids, made_by);
  tx.commit();
  return cards;
}

std::vector<CardDeck> Store::decks(int limit) const {
  sqlite::Database db = connect();
  sqlite::Statement rows = db.prepare(
      "SELECT id, created_at, made_by, card_ids FROM card_decks ORDER BY id DESC LIMIT ?", limit);
  std::vector<CardDeck> out;
  while (rows.step())
    out.push_back({rows.integer(0), rows.text(1), rows.text(2), ids_of(rows.text_view(3))});
  return out;
}

bool Store::restore_deck(long long deck_id) {
  Guard guard(lock_);
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  sqlite::Statement row =
      db.prepare("SELECT created_at, card_ids FROM card_decks WHERE id = ?", deck_id);
  if (!row.step()) return false;
  if (db.scalar("SELECT max(id) FROM card_decks") != deck_id) {
    save_deck(db, ids_of(row.text_view(1)), fmt::format("恢复 {} 的列表", row.text(0)));
    tx.commit();
  }
  return true;
}

}  // namespace fennix
