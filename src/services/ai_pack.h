// The AI pack: the round trip through an outside model. The stored signals go out with a
// ready prompt in one Markdown file; the user pastes the model's JSON answer back, and its cards
// join the stored ones.
#pragma once

#include <filesystem>

#include "util/json.h"

namespace fennix {
class Store;
}  // namespace fennix

namespace fennix::ai_pack {

// The prompt that asks a model to turn the signals into scored cards in strict JSON.
extern const char* const PROMPT;

// Writes exports/AI分析包-<stamp>.md from the listed signals (only those still "new" when
// `only_new` and there are any); `path`, `name`, `url` (under /files/exports/), `signal_count`.
// Throws when the file cannot be written.
Json export_ai_pack(const Store& store, const std::filesystem::path& export_dir,
                    bool only_new = true);

// Stores the cards of a model's answer. `payload` is the answer's JSON text or its parsed
// value: an object with an `opportunities` (else `data`) list, or the list itself. Every item
// that is an object with a non-empty `name_zh` is stored, missing fields given their defaults.
// An item keeps its id unless the id is missing or empty, already stored, used by an earlier
// item of the same answer, or the prompt's placeholder "opp-import-<digits>": then it gets a
// fresh "opp-import-" + 6 hex id, so an import never replaces a stored card (with the user's
// status and notes). Answers `ok` true and `imported`, the number stored.
// Throws std::runtime_error for text that is not JSON; database errors reach the caller.
Json import_opportunities(Store& store, const Json& payload);

}  // namespace fennix::ai_pack
