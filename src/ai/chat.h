// The assistant: answers free questions from canned help texts, a greeting, the day's
// conclusion, the model over live web research (links it invents are removed), and, without a
// model, rule answers over the local library and sentences extracted from search results.
// Questions that are not canned, a greeting or the day's conclusion are answered from the
// user's own signals first (chat_library.h).
// Every path ends in an answer record {answer, mode, sources[, provider][, searched_at]}.
//
// No state of its own: each question runs on its caller's thread, with the model configuration
// of that thread (llm.h). Nothing here throws out of `answer` or `free_answer`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/autoresearch.h"
#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::chat {

// Signals of the library that match a search, best first (records as the listing gives them),
// and how many matched in all.
struct LibraryMatches {
  long long total = 0;
  Json signals = Json::array();
};

// What the assistant may read besides the web; an empty function reads as nothing.
struct Library {
  std::function<Json()> cards;                // the stored cards
  std::function<Json()> signals;              // the signals this caller may see
  std::function<std::string()> scan_summary;  // the latest scan's summary, if the caller may see it
  std::function<Json()> daily;                // the day's conclusion (projects …)
  std::function<std::string(const Json&)> daily_markdown;
  std::function<Json()> hot_brief;  // `cn`, `intl`
  // The signals matching a query of the library's search language, at most `limit` of them.
  std::function<LibraryMatches(const std::string& query, size_t limit)> search;
  // The card whose page the question was asked from; null for none.
  Json card;
  // Page reading refuses addresses on this machine and its networks (site visitors).
  bool public_pages_only = false;
};

// Library::search over the store's signals; `shared_only` keeps to what a site visitor sees.
std::function<LibraryMatches(const std::string& query, size_t limit)> store_search(
    const Store& store, bool shared_only);

Json answer(const Library& library, std::string_view question, const Json& history = Json(),
            const autoresearch::SearchConfig& search_cfg = {});
Json free_answer(std::string_view question, const Library* library = nullptr,
                 const Json& history = Json());
// Markdown from the local library, with its head line and closing hint.
std::string rule_answer(const Library& library, std::string_view question);

struct Intent {
  int score = 0;
  std::string level;  // "hot", "warm" or "cold"
  std::vector<std::string> labels;
};
Intent intent_score(std::string_view question);

std::string _merge_followup(std::string_view question, const Json& history);
std::string _local_answer(std::string_view question);
std::vector<std::string> _tokens(std::string_view question);
std::string _main_query(std::string_view question);
std::vector<std::string> _sentences(std::string_view text);
std::string _page_text(std::string_view url, double timeout = 10, bool public_only = false);
Json _extractive_answer(std::string_view question, const Json& results,
                        bool public_pages_only = false);

}  // namespace fennix::chat
