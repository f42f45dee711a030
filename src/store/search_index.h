// The full-text index of the signal library: an FTS5 table over each signal's title, quote,
// pain, pain_zh, persona, money_signal and platform, cut into words by the tokenizer "fennix"
// (signal_tokens.h) and ranked by the function fennix_rank(signals_fts), which every connection
// of the process has; beside it the facts a search filters, sorts and groups by (signal_facts:
// group, score, the day of its date, source, money level, region, status, whether a scan stored
// it, whether it is a first-run sample, whether it is moderated), a small row per signal, so
// that a search never reads the large signal rows of what it only counts. Each signal row is
// indexed in the transaction that writes it, so the index never lags the table; an index left
// half built (the program killed while building it) is dropped and built again at the next
// start.
// The functions run on the caller's connection; the caller holds the store lock for writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/near_duplicates.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace fennix::search_index {

// A hit's weight by the indexed column it is in (title, quote, pain, pain_zh, persona,
// money_signal, platform): a word in the title or the quote says more than one in the
// platform's name.
inline constexpr double kColumnWeights[] = {4.0, 3.0, 2.0, 2.0, 1.0, 1.0, 0.5};

// Makes the tokenizer known to every SQLite connection opened from now on in this process.
void register_tokenizer();

// Creates the index when it is missing or half built and fills it from the stored signals, a
// batch per transaction; `progress` is told (done, total) after each batch.
void ensure_built(sqlite::Database& db,
                  const std::function<void(long long done, long long total)>& progress);

// Keeps the index current while signals are stored on one connection. The texts of the signals
// are written into the full-text index a few hundred at a time: FTS5 writes out what it holds at
// every statement that may need undoing, so written one signal at a time among the other rows a
// batch stores, each signal would become an index segment of its own, to be merged again.
class Writer {
 public:
  explicit Writer(sqlite::Database& db);
  // Where a signal about to be stored belongs among the near-duplicates.
  near_duplicates::Grouping group(const Json& sig) { return grouper_.find(sig); }
  // Indexes the signal just stored as row `rowid`, with its status column, whether a scan
  // stored it, and its grouping; its texts may wait for flush().
  void add(std::int64_t rowid, const Json& sig, std::string_view status, bool scanned,
           const near_duplicates::Grouping& grouping);
  // Writes the texts still held. REQUIRES: called before the caller's transaction commits.
  void flush();

 private:
  sqlite::Statement& full_chunk();
  sqlite::Statement insert_of(size_t rows);

  sqlite::Database& db_;
  sqlite::Statement facts_;
  near_duplicates::Grouper grouper_;
  std::vector<std::int64_t> rowids_;
  std::vector<std::string> texts_;  // the indexed texts of each held row in turn
  std::optional<sqlite::Statement> chunk_, rest_;
};

}  // namespace fennix::search_index
