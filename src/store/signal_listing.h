// The listing of stored signals, best first. Rows are copied out of the statement a batch at a
// time; when there is more than one batch and cores are free, each batch is listed on a thread
// of its own while the next rows are read. Whether a post repeats one listed before depends on
// the batches before, so batches join the list one after another, in order.
#pragma once

#include <climits>
#include <cstddef>

#include "store/listed_signal.h"
#include "store/signal_index.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "util/json.h"

namespace fennix::store {

// Large enough that starting a thread costs little beside listing the batch, small enough that
// the first screen's few hundred rows are listed without one.
inline constexpr size_t kListingBatch = 1024;

// The stored rows a listing reads: those after `after` up to `up_to`, by row id.
struct RowRange {
  long long after = 0;
  long long up_to = LLONG_MAX;
};

// The rows the listing reads, best first: data, status, scan id, confidence, money level, source,
// row id, score and date.
sqlite::Statement listing_rows(sqlite::Database& db, const SignalFilter& filter,
                               const RowRange& range = {});

// The listed signals as text, and as the trees json::parse makes of those texts.
SignalList list_signals(sqlite::Statement& rows, size_t batch_rows = kListingBatch);
Json list_records(sqlite::Statement& rows, size_t batch_rows = kListingBatch);
// The listed signals as the index's entries.
SignalIndex list_index(sqlite::Statement& rows, size_t batch_rows = kListingBatch);

}  // namespace fennix::store
