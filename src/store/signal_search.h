// A search of the signal library: the words of a query (signal_query.h) over the full-text
// index, the filters on the stored columns, one row per near-duplicate group (its best-scored
// member, near_duplicates.h) and the counts of the whole result by source, money level and
// region. Values only; Store::search_signals runs it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/signal_query.h"
#include "util/json.h"

namespace fennix {

struct SignalSearch {
  enum class Sort { relevance, date, score };

  signal_query::Query query;  // empty: every signal the filters let through
  std::string source, status, region;
  std::vector<std::string> money_levels;  // any of them; empty for all
  std::string from, to;                   // "%Y-%m-%d", both ends included; empty for open
  // Only what a site visitor is shown: the shared library, without anyone's scans.
  bool shared_only = false;
  // Whether the first run's sample signals are searched; unset, they step aside exactly when
  // they do from the first screen (store/samples.h).
  std::optional<bool> samples;
  // Lists the members of this group, best first, instead of one row per group.
  std::optional<long long> group;
  Sort sort = Sort::relevance;
  size_t offset = 0, limit = 50;
};

struct SignalHit {
  std::string json;  // the record as the listing gives it
  long long group_id = 0;
  long long similar = 0;  // the other members of its group
  // The matched part of its text: plain and marked pieces in turn, starting with a plain one.
  std::vector<std::string> snippet;
};

struct SearchPage {
  long long total = 0;  // rows in the whole result
  std::vector<SignalHit> hits;
  Json facets;  // {source: {id: n}, money: {level: n}, region: {region: n}}
};

}  // namespace fennix
