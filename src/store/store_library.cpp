// Pages and counts of the listed library, answered from the index the Store keeps of it.
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>

#include "store/samples.h"
#include "store/signal_index.h"
#include "store/signal_lister.h"
#include "store/signal_listing.h"
#include "store/signal_words.h"
#include "store/store.h"

namespace fennix {
namespace {

// Row ids bound to one statement at a time, far below SQLite's limit on parameters.
constexpr size_t kRowsAtOnce = 500;

// Calls `each` with the statement standing on each row of `rowids` (column 0 the row id, then
// `columns`), a batch at a time, in no particular order.
template <typename Each>
void each_row(sqlite::Database& db, std::string_view columns, std::span<const long long> rowids,
              Each each) {
  for (size_t at = 0; at < rowids.size(); at += kRowsAtOnce) {
    const auto batch = rowids.subspan(at, std::min(kRowsAtOnce, rowids.size() - at));
    std::string sql = fmt::format("SELECT rowid, {} FROM signals WHERE rowid IN (", columns);
    for (size_t i = 0; i < batch.size(); ++i) sql += i ? ",?" : "?";
    sql += ')';
    sqlite::Statement rows = db.prepare(sql);
    for (size_t i = 0; i < batch.size(); ++i) rows.bind(static_cast<int>(i + 1), batch[i]);
    while (rows.step()) each(rows);
  }
}

// Keeps the rows whose status column is `status` (the status may change at any time, so it is
// read from the table rather than kept in the index).
void narrow_to_status(sqlite::Database& db, const std::string& status,
                      std::vector<long long>& rowids) {
  std::vector<long long> with;
  sqlite::Statement rows = db.prepare(
      "SELECT rowid FROM signals WHERE status = ?1 OR (?1 = 'new' AND coalesce(status, '') = '')"
      " ORDER BY rowid",
      status);
  while (rows.step()) with.push_back(rows.integer(0));
  std::erase_if(rowids,
                [&](long long id) { return !std::binary_search(with.begin(), with.end(), id); });
}

void narrow_to_words(sqlite::Database& db, store::SignalWords& words,
                     std::vector<long long>& rowids) {
  std::vector<long long> kept;
  for (size_t at = 0; at < rowids.size(); at += kRowsAtOnce) {
    const auto batch = std::span(rowids).subspan(at, std::min(kRowsAtOnce, rowids.size() - at));
    std::vector<long long> matched;
    each_row(db, "data", batch, [&](const sqlite::Statement& row) {
      if (words.match(row.text_view(1))) matched.push_back(row.integer(0));
    });
    std::sort(matched.begin(), matched.end());
    for (long long id : batch)
      if (std::binary_search(matched.begin(), matched.end(), id)) kept.push_back(id);
  }
  rowids = std::move(kept);
}

// The rows as the listing writes them, in the order given.
SignalList listed_rows(sqlite::Database& db, std::span<const long long> rowids) {
  struct Listed {
    std::string json, scan_id, confidence, money;
  };
  std::unordered_map<long long, Listed> listed;
  store::SignalLister lister;
  std::string post;
  each_row(db, "data, status, scan_id, confidence, money_level", rowids,
           [&](const sqlite::Statement& row) {
             Listed sig;
             if (!lister.list(row.text_view(1), row.text_view(2), row.text_view(3), sig.json, post))
               return;
             sig.scan_id = row.text_view(3);
             sig.confidence = row.text_view(4);
             sig.money = row.text_view(5);
             listed.emplace(row.integer(0), std::move(sig));
           });
  SignalList out;
  for (long long id : rowids) {
    auto at = listed.find(id);
    if (at != listed.end())
      out.push_back({at->second.json, at->second.scan_id, at->second.confidence, at->second.money});
  }
  return out;
}

}  // namespace

std::shared_ptr<const store::SignalIndex> Store::signal_index() const {
  std::lock_guard<std::mutex> guard(index_lock_);
  sqlite::Database db = connect();
  // Signals are only ever added, each under a new row id, so the highest names the library;
  // whether the first-run samples are listed is the other half of what the index holds.
  const long long version =
      2 * db.scalar("SELECT coalesce(max(rowid), 0) FROM signals") + store::samples_hidden(db);
  if (!index_ || version != index_version_) {
    index_.reset();  // the old index goes before the new one is built
    sqlite::Statement rows = store::listing_rows(db, {});
    index_ = std::make_shared<const store::SignalIndex>(store::list_index(rows));
    index_version_ = version;
  }
  return index_;
}

SignalPage Store::signal_page(const SignalQuery& query, size_t offset, size_t limit) const {
  const std::shared_ptr<const store::SignalIndex> index = signal_index();
  sqlite::Database db = connect();
  std::vector<long long> rowids = index->rows(query);
  if (!query.status.empty()) narrow_to_status(db, query.status, rowids);
  store::SignalWords words(query.words);
  if (!words.empty()) narrow_to_words(db, words, rowids);
  SignalPage page;
  page.total = rowids.size();
  const size_t from = std::min(offset, rowids.size());
  page.signals =
      listed_rows(db, std::span(rowids).subspan(from, std::min(limit, rowids.size() - from)));
  return page;
}

Json Store::signal_counts(const SignalQuery& query) const { return signal_index()->counts(query); }

}  // namespace fennix
