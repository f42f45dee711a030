/*
 * Researches a question on the web and turns the findings into text for a model prompt.
 * plan_queries widens the question into a few search phrases; run searches them in turn, merges
 * the hits without duplicates, loads the text of the first pages, then ranks and trims the list. A
 * failed search or page load costs only its own results, so run can end with ok false but doesn't
 * stop at the first failure. prompt_context then formats a finished run, preferring page text to
 * the search snippet.
 */
#include "collect/autoresearch.h"

#include <array>
#include <cmath>
#include <exception>
#include <set>
#include <utility>

#include "util/clock.h"
#include "util/text.h"

namespace fennix::autoresearch {

namespace {

constexpr size_t kMaxQueries = 5;
constexpr size_t kMaxResults = 12;
constexpr int kPerQuery = 6;
constexpr int kPageChars = 1200;
constexpr double kPageTimeout = 8.0;

constexpr std::array<std::string_view, 12> kPlatforms = {
    "抖音",    "快手", "小红书", "B站",     "bilibili", "YouTube",
    "youtube", "推特", "X ",     "Twitter", "知乎",     "微博",
};

// Turns a failed search into an empty list, which lets run fall back to the other search or go on
// to the next query.
std::vector<websearch::SearchResult> guarded(auto&& search) {
  try {
    return search();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void to_json(Json& j, const ResearchRun& run) {
  j = Json{{"ok", run.ok},
           {"queries", run.queries},
           {"results", websearch::to_json_list(run.results)},
           {"spent_s", run.spent_s}};
}

// The plain question comes first, followed by three complaint and alternative phrasings in its own
// language, then one query per platform it names. An empty question plans nothing.
std::vector<std::string> plan_queries(std::string_view question) {
  const std::string q = text::trim(question);
  if (q.empty()) return {};
  std::vector<std::string> planned{q};
  if (websearch::has_cjk(q)) {
    planned.insert(planned.end(),
                   {q + " 太麻烦 怎么办", q + " 有没有 替代 工具 求推荐", q + " 价格 太贵 抱怨"});
  } else {
    planned.insert(planned.end(),
                   {q + " pain point reddit", q + " alternative tool pricing complaint",
                    q + " customer complaints manual workaround"});
  }
  const std::string lowered = text::lower(q);
  for (std::string_view word : kPlatforms) {
    if (lowered.find(text::lower(word)) != std::string::npos) {
      planned.push_back(q + " " + std::string(word));
    }
  }

  std::vector<std::string> out;
  std::set<std::string> heads;
  for (std::string& query : planned) {
    // Four base queries leave room for one platform query. A short question naming both 抖音 and 知乎
    // keeps only the 抖音 one, which comes first in kPlatforms.
    if (out.size() >= kMaxQueries) break;
    // Queries with the same beginning count as duplicates. For a question well over 50 characters,
    // all variants share it, so only the question itself remains.
    if (heads.insert(text::cut(query, 50)).second) out.push_back(std::move(query));
  }
  return out;
}

ResearchRun run(std::string_view question, int max_queries, int fetch_top,
                const SearchConfig& search_cfg) {
  const double started = clock().monotonic();
  ResearchRun out;
  out.queries = plan_queries(question);
  const std::string provider = text::trim(search_cfg.provider);
  const std::string key = text::trim(search_cfg.api_key);

  std::vector<websearch::SearchResult> collected;
  std::set<std::string> seen;
  // A negative limit becomes 0 here, as casting it directly would give a huge count.
  const size_t query_count = max_queries > 0 ? static_cast<size_t>(max_queries) : 0;
  for (size_t i = 0; i < out.queries.size() && i < query_count; ++i) {
    const std::string& query = out.queries[i];
    std::vector<websearch::SearchResult> found;
    if (!provider.empty() && !key.empty()) {
      found = guarded([&] { return websearch::search_api(provider, key, query, kPerQuery); });
    }
    // Also covers a keyed search that failed or found nothing, not just a missing provider or key.
    if (found.empty()) found = guarded([&] { return websearch::search(query, kPerQuery); });
    for (websearch::SearchResult& r : found) {
      // The set spans all queries, so a page found twice stays credited to the query that found it
      // first.
      const std::string dedupe_key = text::cut(r.url.empty() ? r.title : r.url, 80);
      if (dedupe_key.empty() || !seen.insert(dedupe_key).second) continue;
      r.query = query;
      collected.push_back(std::move(r));
    }
    // Checked only after a whole query, so the list can pass 12: 11 hits plus 6 more make 17,
    // which the resize below trims.
    if (collected.size() >= kMaxResults) break;
  }

  // Runs before the ranking, so the pages loaded are the first ones found, not the best ranked.
  for (size_t i = 0; fetch_top > 0 && i < collected.size() && i < static_cast<size_t>(fetch_top);
       ++i) {
    try {
      collected[i].page_text = websearch::fetch_page(collected[i].url, kPageChars, kPageTimeout,
                                                     search_cfg.public_pages_only);
    } catch (const std::exception&) {
    }
  }

  collected = websearch::ranked(std::move(collected), true);
  if (collected.size() > kMaxResults) collected.resize(kMaxResults);

  out.ok = !collected.empty();
  out.results = std::move(collected);
  // Rounds to tenths of a second: 3.14 becomes 31.4, then 31, then 3.1.
  out.spent_s = std::round((clock().monotonic() - started) * 10.0) / 10.0;
  return out;
}

// One numbered line per result, in ranked order. A max_items of zero or less gives an empty
// string.
std::string prompt_context(const ResearchRun& run, int max_items) {
  std::vector<std::string> lines;
  for (size_t i = 0; max_items > 0 && i < run.results.size() && i < static_cast<size_t>(max_items);
       ++i) {
    const websearch::SearchResult& r = run.results[i];
    const std::string& body = !r.page_text.empty() ? r.page_text : r.snippet;
    lines.push_back(std::to_string(i + 1) + ". " + r.title + " | " + r.url + " | " + r.source +
                    " | " + text::cut(body, 400));
  }
  return text::join(lines, "\n");
}

}  // namespace fennix::autoresearch
