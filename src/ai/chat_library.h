// The assistant's answers from the user's own library: the question is turned into a search of
// the signal library, and the matching quotes are answered without a model, or handed to the
// model before any web result, each with its platform, money level, link and id. A question
// asked from a card's page starts from that card's evidence. (chat*.cpp only.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/chat.h"
#include "util/json.h"

namespace fennix::chat::detail {

// Whether the question is about the user's cards (what to do, validating, pricing), which the
// rule answers over the cards take before the library.
bool asks_about_cards(std::string_view question);

// The words of a question as a query of the search language (words ANDed, or ORed with
// `any`); empty when the question names nothing to look for.
std::string library_query(std::string_view question, bool any = false);
// How many quotes the question asks for («给我 3 条原话»), else kQuotesByDefault.
size_t quotes_asked(std::string_view question);
inline constexpr size_t kQuotesByDefault = 5, kMostQuotes = 10;

// The best matches of the question in the library: those holding every word first, then those
// holding any; `total` counts the signals holding every word, or any when none holds all.
LibraryMatches library_matches(const Library& library, std::string_view question, size_t want);

// Without a model: the matching quotes grouped by theme; nothing when the question names
// nothing to look for or the library cannot be searched. No match answers so plainly, with the
// web's answer after it (`web`).
std::optional<Json> library_answer(const Library& library, std::string_view question,
                                   const std::function<Json()>& web);

// The prompt lines of the matches for the model, numbered [S1]…, and the source records they
// stand for.
std::string library_lines(const LibraryMatches& matches, Json& sources);

// The sources of `offered` whose link, id or [S…] mark the answer text cites.
Json cited(const std::string& answer, const Json& offered);

// The evidence of the card a question was asked from, as the opening of the answer; empty
// without a card.
std::string card_opening(const Library& library);

}  // namespace fennix::chat::detail
