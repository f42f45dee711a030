// How the site reads stored opportunity cards: the stored total as a number, which cards are
// public and in what order, and the short texts every page shows for a card. The site never
// recomputes the scorecard. Pure functions, safe from any thread.
#pragma once

#include <string>

#include "util/json.h"

namespace fennix::site {

// The stored `total` when it is a finite number (or numeric text); 0 otherwise, so a broken
// card is simply not public instead of breaking the sorted lists.
double stored_total(const Json& card);
// The number with one decimal ("72.0").
std::string one_decimal(double value);

// The cards with a `name_zh` and a stored total above 0, highest total first; equal totals
// keep the order of `cards`.
Json public_cards(const Json& cards);

// `model` and `price_points` of `pricing`, non-empty ones joined by " / "; empty when neither.
std::string price_text(const Json& card);
// `signal_count`, else the number of evidence entries; 0 when neither.
long long signal_count(const Json& card);
// The signal count as text, "—" when there is none.
std::string signal_count_text(const Json& card);

// The card as the public JSON lists show it.
Json public_card_item(const Json& card);

}  // namespace fennix::site
