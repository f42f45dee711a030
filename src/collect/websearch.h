// Live web results without a paid interface: the public result pages of Bing, Baidu and Sogou
// and the Hacker News search API, merged, stripped of dictionary-style noise and ranked by the
// source-quality filter; the search provider the user configured with their own key (Tavily,
// Firecrawl, Brave Search); the visible text of a web page; and two ready-made Markdown answers
// built from search results.
//
// Nothing here reports an error: a failing engine, provider or page only yields fewer results
// or empty text. Every function is safe to call from many threads at once; the only shared
// state is the quick-answer cache, which is locked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::websearch {

struct SearchResult {
  std::string title;
  std::string url;  // as the engine gives it (Baidu's are its own redirect addresses)
  std::string snippet;
  std::string source;  // "Bing", "百度", "搜狗", "Hacker News", "Tavily", "Firecrawl", "Brave"
  std::string region;  // "intl" or "cn" for engine results; empty for provider results
  std::string query;   // research runs: the query that found it
  std::string page_text;             // research runs: the text of the page, when it was read
  std::optional<long long> quality;  // the source-quality score, once ranked
};

// Record form: title, url, snippet, source, then region, query, page_text and _quality when
// they are set.
void to_json(Json& j, const SearchResult& r);
// Reads the record form; missing fields stay empty. Never throws.
SearchResult result_from_json(const Json& j);
Json to_json_list(const std::vector<SearchResult>& results);

// The results through the source-quality filter (ranked, `quality` set), or unchanged when the
// filter fails.
std::vector<SearchResult> ranked(std::vector<SearchResult> results, bool strict);

// Whether the text holds a character in U+4E00..U+9FFF: what makes a query Chinese.
bool has_cjk(std::string_view text);

// The engines `search` asks, each read from the text of its answer (a result page, or the
// Hacker News search API's JSON) by `read_results`: at most `count` results in page order,
// nothing for text that is not such an answer. Pure and never throws.
enum class Engine { kBing, kBaidu, kSogou, kHackerNews };
std::vector<SearchResult> read_results(Engine engine, std::string_view answer, size_t count);

// What one engine gives `search` for the query (its own request and count), before merging and
// filtering; empty on any failure.
std::vector<SearchResult> engine_results(Engine engine, std::string_view query);

// At most `limit` merged results. With `strict`, the quality filter keeps only
// business-relevant results when there are any. A blank query makes no request.
std::vector<SearchResult> search(std::string_view query, int limit = 8, bool strict = true);

// Results from the user's provider ("tavily", "firecrawl", "brave" or "brave search", any case);
// empty for an unknown provider, a blank key or query, or any failure, so the caller can fall
// back to `search`. At most 10 results are asked for.
std::vector<SearchResult> search_api(std::string_view provider, std::string_view api_key,
                                     std::string_view query, int limit = 6);

// The visible text of the page (scripts and styles removed), at most `max_chars` characters;
// empty for an address that does not start with "http" and on any failure. With
// `public_only`, a page on this machine or a private network is not read, also when a public
// address redirects there.
std::string fetch_page(std::string_view url, int max_chars = 1500, double timeout = 8.0,
                       bool public_only = false);

struct Research {
  bool ok = false;          // at least one result
  std::string searched_at;  // local "%Y-%m-%d %H:%M"
  std::string query;        // the question unchanged
  std::vector<SearchResult> results;
};
void to_json(Json& j, const Research& r);

// `search` with limit 8.
Research research(std::string_view question, bool strict = true);

// {answer, mode, sources, searched_at}: a Markdown digest of the top three results that quotes
// and links and draws no conclusion, for use without a model. Answers are cached per exact
// question text for 600 s.
Json quick_answer(std::string_view question);

// {answer, mode, searched_at, sources}: the top five results as Markdown links and, for a
// business question, one ready-made idea. Not cached.
Json answer(std::string_view question);

}  // namespace fennix::websearch
