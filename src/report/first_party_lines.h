// How the reports show a card's first-party evidence (analysis/first_party.h): plain lines,
// marked 「一手证据」, that each builder writes before the scraped evidence. Pure functions, safe
// from any thread.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace fennix::report {

// The card's summary, its warning, the experiment's dated counts and, unless `external` (a
// report for outsiders, who read no visitor's words), the leads' own words with their vote and
// date. Empty when the card has no first-party evidence.
std::vector<std::string> first_party_lines(const Json& card, bool external);

// Over the cards: "一手证据：N 张卡有验证证据（…）" with the summed counts, or "" when none has.
std::string first_party_total(const Json& cards);

}  // namespace fennix::report
