// Row writers and readers shared by the Store's record operations and the first-run seeding.
// Each runs on the caller's connection inside the caller's transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "util/json.h"

namespace fennix::store {

// Insert-or-ignore of every signal record in `signals` (items that are not objects or have no
// `id` are skipped; a failing row is skipped alone); the number of rows created.
int insert_signals(sqlite::Database& db, const Json& signals, std::string_view scan_id);
// Inserts or replaces one card (which must have an `id`) with its own status and notes.
void write_card(sqlite::Database& db, const Json& card);
// A card from a row of (data, status, notes, updated_at); nothing when the data is no object.
std::optional<Json> card_of_row(sqlite::Statement& row);
// Sets `first_party` (analysis/first_party.h) on every card of the list that has leads or
// counted experiment results, derived from those rows as they stand now; whatever a card's
// stored text held under that name is dropped.
void attach_first_party(sqlite::Database& db, Json& cards);
// The card's text as stored: without its first-party record, which is never kept.
std::string stored_card_text(const Json& card);

}  // namespace fennix::store
