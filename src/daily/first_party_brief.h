// The daily conclusion's first-party part: the cards whose own validation (landing-page leads,
// experiment prepayments) says the most about paying, listed before every other direction and
// counted apart from the scraped signals. Functions safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::daily {

// Cards listed in the daily conclusion's first-party part.
inline constexpr size_t kFirstPartyCards = 5;

// {id, name, summary, warning, leads, deposits, prepays} of the listed cards with first-party
// evidence, those with deposits or prepayments first, then by leads; none when the store
// cannot be read.
Json first_party_cards(const Store& store);

// The conclusion as a site visitor who is not the owner reads it: without the part, which is
// the owner's own validation.
Json for_visitor(Json daily);

// The part as Markdown lines (a heading, one line per card and its warning); none when the
// daily conclusion holds no such card.
std::vector<std::string> first_party_markdown(const Json& daily);

}  // namespace fennix::daily
