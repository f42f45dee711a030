// AI analysis: the stored Signals go to the analysis model in one request and come back as
// opportunity cards (noise removed, complaints clustered, every card field and the eight scores
// filled). Cards from the model never replace stored ones: each gets a fresh id of its own.
// Stateless; safe to call from any thread. Failures are AIError (ai_client.h).
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::ai {

// The system and user messages of an analysis of `signals`.
Json build_analyze_prompt(const Json& signals);

// One model row made into a stored card with the given id (the model's own id, when it gave
// one, is kept as `model_id`). Unreadable values fall back to their defaults.
Json _normalize_opp(const Json& row, std::string_view now_date, std::string_view id);

// A fresh "opp-ai-NNNNNN" id (six digits from the current time in milliseconds) that is not in
// `taken`; it is added to `taken`.
std::string fresh_card_id(std::set<std::string>& taken);

// `opportunities` (the cards, ids not in `taken_ids`), `elapsed_s`, `model`, `input_signals`.
Json analyze(const Json& settings, const Json& signals, std::set<std::string> taken_ids = {});

}  // namespace fennix::ai
