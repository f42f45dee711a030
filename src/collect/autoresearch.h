// Research without a model deciding what to look for: a question is expanded into a few search
// queries by fixed rules, the queries run through the user's own search provider or the free
// web search, the earliest-found pages are read, and one cleaned result list comes back. A
// model, where one is used, only reads the outcome.
//
// A run never fails: failing searches and pages only reduce the results. Runs keep no shared
// state and may proceed on many threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/websearch.h"
#include "util/json.h"

namespace fennix::autoresearch {

// The user's search provider; either field empty means the free web search only.
struct SearchConfig {
  std::string provider;
  std::string api_key;
  // Result pages are read only from public addresses, at every redirect too: for a caller
  // whose questions must not reach this machine or the networks behind it (a site visitor).
  bool public_pages_only = false;
};

struct ResearchRun {
  bool ok = false;                   // at least one result survived
  std::vector<std::string> queries;  // every planned query, also those not run
  // At most 12, each with `query` set; the pages that were read carry `page_text`.
  std::vector<websearch::SearchResult> results;
  double spent_s = 0.0;  // rounded to one decimal
};
// {ok, queries, results, spent_s}.
void to_json(Json& j, const ResearchRun& run);

// At most 5 queries: the question, three complaint-seeking variants, and the question with
// each platform it mentions.
std::vector<std::string> plan_queries(std::string_view question);

// Runs the first `max_queries` planned queries (provider first, six results each) until 12
// results are collected, and reads the pages of the first `fetch_top` of them.
ResearchRun run(std::string_view question, int max_queries = 4, int fetch_top = 3,
                const SearchConfig& search_cfg = {});

// One line per result, "{i}. {title} | {url} | {source} | {text}", for a model prompt.
std::string prompt_context(const ResearchRun& run, int max_items = 8);

}  // namespace fennix::autoresearch
