// Web cards: quick opportunity cards made from a live web search for a few keywords, each
// classified with the hot-topic idea templates. They are shown, never stored. Searching goes
// through an injected function so that tests answer it themselves; a failing search gives no
// results. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/websearch.h"
#include "util/json.h"

namespace fennix::web_cards {

inline constexpr size_t kMaxCards = 12;

using SearchFn =
    std::function<std::vector<websearch::SearchResult>(std::string_view query, int limit)>;

// The caller's keywords ("，" read as ","), else the first two of the domain template, else the
// two built-in ones.
std::vector<std::string> keywords(std::string_view query, std::string_view template_id);

// `keywords`, `cards` (at most 12 ideas), `cn` and `intl`. Results that come to the same idea on
// the same side are one card whose `sources` ({title, url, source}) lists them all.
Json build(const std::vector<std::string>& keywords, const SearchFn& search);

}  // namespace fennix::web_cards
