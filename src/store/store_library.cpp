// Pages and counts of the listed library, answered from the index the Store keeps of it.
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The row ids of the listed signals the whole query admits, best first.
std::vector<long long> narrowed_rows(sqlite::Database& db, const store::SignalIndex& index,
                                     const SignalQuery& query) {
  std::vector<long long> rowids = index.rows(query);
  if (!query.status.empty()) narrow_to_status(db, query.status, rowids);
  store::SignalWords words(query.words);
  if (!words.empty()) narrow_to_words(db, words, rowids);
  return rowids;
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

// `counts` (an object of value -> number, or null) with `more` added, most first, equal numbers
// by value.
Json added_up(const Json& counts, const std::vector<std::pair<std::string, long long>>& more) {
  std::vector<std::pair<std::string, long long>> all;
  if (counts.is_object())
    for (const auto& [value, n] : counts.items()) all.emplace_back(value, n.get<long long>());
  for (const auto& entry : more) {
    auto at =
        std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.first == entry.first; });
    if (at == all.end())
      all.push_back(entry);
    else
      at->second += entry.second;
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  Json out = Json::object();
  for (const auto& [value, n] : all) out[value] = n;
  return out;
}

// The counts of LibraryIndex::stored: `counts` (null for none yet) with the rows of `range` that
// are listed now (the samples left out while hidden) added, in one pass grouped by money level
// and one grouped by source.
Json add_stored_counts(sqlite::Database& db, const store::RowRange& range, const Json& counts) {
  auto grouped = [&](const char* column, const char* key, const char* also, auto&& each) {
    std::vector<std::pair<std::string, long long>> more;
    sqlite::Statement rows =
        db.prepare(fmt::format("SELECT {}, COUNT(*){} FROM signals WHERE rowid > ? AND rowid <= ?{}"
                               " GROUP BY 1",
                               column, also, store::sample_clause(db)),
                   range.after, range.up_to);
    while (rows.step()) {
      more.emplace_back(rows.text(0), rows.integer(1));
      each(rows);
    }
    return added_up(json::member(counts, key), more);
  };
  auto number = [&](const char* key) { return json::integer(counts, key); };
  long long signals = number("signals"), high = number("high_confidence"),
            paying = number("paying_signals");
  Json by_source = grouped("source", "by_source", "", [](const sqlite::Statement&) {});
  Json by_money = grouped("money_level", "by_money", ", SUM(confidence = 'high')",
                          [&](const sqlite::Statement& rows) {
                            const std::string_view money = rows.text_view(0);
                            signals += rows.integer(1);
                            high += rows.integer(2);
                            if (money == "L3_paying" || money == "L2_explicit_wtp")
                              paying += rows.integer(1);
                          });
  const long long samples =
      number("samples") +
      db.scalar(fmt::format(
                    "SELECT COUNT(*) FROM signals WHERE sample = 1 AND rowid > ? AND rowid <= ?{}",
                    store::sample_clause(db)),
                range.after, range.up_to);
  return {
      {"signals", signals}, {"high_confidence", high},           {"paying_signals", paying},
      {"samples", samples}, {"by_source", std::move(by_source)}, {"by_money", std::move(by_money)}};
}

}  // namespace

std::shared_ptr<const store::LibraryIndex> Store::library_index() const {
  std::lock_guard<std::mutex> guard(index_lock_);
  sqlite::Database db = connect();
  // Read in one transaction, so that the listing and the counts see the signals the highest row
  // id names.
  db.exec("BEGIN");
  // Signals are only ever added, each under a new row id, so the highest names the library;
  // whether the first-run samples are listed is the other half of what the index holds.
  const long long highest = db.scalar("SELECT coalesce(max(rowid), 0) FROM signals");
  const bool hidden = store::samples_hidden(db);
  if (!index_ || highest != index_highest_ || hidden != index_hidden_) {
    std::shared_ptr<store::LibraryIndex> index;
    if (index_ && highest > index_highest_ && hidden == index_hidden_) {
      // Only signals were added: they are listed on their own and merged in.
      sqlite::Statement rows = store::listing_rows(db, {}, {index_highest_, highest});
      index = std::make_shared<store::LibraryIndex>(*index_);
      index->listed.merge(store::list_index(rows));
      index->listed.finish();
      index->stored = add_stored_counts(db, {index_highest_, highest}, index_->stored);
    } else {
      index_.reset();  // the old index goes before the new one is built
      sqlite::Statement rows = store::listing_rows(db, {}, {0, highest});
      index = std::make_shared<store::LibraryIndex>(store::LibraryIndex{
          store::list_index(rows), add_stored_counts(db, {0, highest}, Json())});
    }
    index_ = std::move(index);
    index_highest_ = highest;
    index_hidden_ = hidden;
  }
  db.exec("COMMIT");
  return index_;
}

SignalPage Store::signal_page(const SignalQuery& query, size_t offset, size_t limit) const {
  const std::shared_ptr<const store::LibraryIndex> index = library_index();
  sqlite::Database db = connect();
  SignalPage page;
  if (query.status.empty() && store::SignalWords(query.words).empty()) {
    page.signals = listed_rows(db, index->listed.page(query, offset, limit, page.total));
    return page;
  }
  const std::vector<long long> rowids = narrowed_rows(db, index->listed, query);
  page.total = rowids.size();
  const size_t from = std::min(offset, rowids.size());
  page.signals =
      listed_rows(db, std::span(rowids).subspan(from, std::min(limit, rowids.size() - from)));
  return page;
}

void Store::each_signal_batch(const SignalQuery& query, size_t batch,
                              const std::function<void(const SignalList&)>& each) const {
  const std::shared_ptr<const store::LibraryIndex> index = library_index();
  sqlite::Database db = connect();
  const std::vector<long long> rowids = narrowed_rows(db, index->listed, query);
  for (size_t at = 0; at < rowids.size(); at += batch)
    each(listed_rows(db, std::span(rowids).subspan(at, std::min(batch, rowids.size() - at))));
}

Json Store::best_signals(const SignalQuery& query, size_t limit) const {
  Json out = Json::array();
  for (const ListedSignal& sig : signal_page(query, 0, limit).signals)
    if (std::optional<Json> record = json::parse(sig.json)) out.push_back(std::move(*record));
  return out;
}

Json Store::signal_counts(const SignalQuery& query) const {
  return library_index()->listed.counts(query);
}

}  // namespace fennix
