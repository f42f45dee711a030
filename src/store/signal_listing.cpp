#include "store/signal_listing.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store/samples.h"
#include "store/signal_lister.h"
#include "store/store.h"

namespace fennix::store {
namespace {

// Batches listed at once on other threads while the calling thread reads on.
constexpr size_t kBatchesAhead = 8;

// Texts written one after another into one string, each found again by its number.
class PackedTexts {
 public:
  void reserve(size_t texts, size_t bytes) {
    ends_.reserve(texts);
    chars_.reserve(bytes);
  }
  void add(std::string_view text) {
    chars_ += text;
    ends_.push_back(chars_.size());
  }
  // Appends a text written by `write` to the string it is given.
  template <typename Write>
  bool add_written(Write write) {
    if (!write(chars_)) return false;
    ends_.push_back(chars_.size());
    return true;
  }

  size_t size() const { return ends_.size(); }
  size_t bytes() const { return chars_.size(); }
  size_t begin_of(size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  size_t size_of(size_t i) const { return ends_[i] - begin_of(i); }
  std::string_view operator[](size_t i) const { return {chars_.data() + begin_of(i), size_of(i)}; }
  // The characters, which leave the texts empty.
  std::string release() { return std::move(chars_); }

 private:
  std::string chars_;
  std::vector<size_t> ends_;
};

// One row's texts, as listing_rows selects them.
struct Row {
  std::string_view data, status, scan_id, confidence, money, source, rowid, score, date;
};

Row row_of(const sqlite::Statement& rows) {
  return {rows.text_view(0), rows.text_view(1), rows.text_view(2),
          rows.text_view(3), rows.text_view(4), rows.text_view(5),
          rows.text_view(6), rows.text_view(7), rows.text_view(8)};
}

// Rows copied out of the statement, so that they can be listed on another thread.
class RowBatch {
 public:
  static constexpr size_t kColumns = 9;

  // Room for `rows` rows of `bytes` bytes in all.
  void reserve(size_t rows, size_t bytes) { cells_.reserve(rows * kColumns, bytes); }
  void add(const Row& row) {
    for (std::string_view cell : {row.data, row.status, row.scan_id, row.confidence, row.money,
                                  row.source, row.rowid, row.score, row.date})
      cells_.add(cell);
  }
  size_t rows() const { return cells_.size() / kColumns; }
  size_t bytes() const { return cells_.bytes(); }
  Row operator[](size_t r) const {
    const size_t at = r * kColumns;
    return {cells_[at],     cells_[at + 1], cells_[at + 2], cells_[at + 3], cells_[at + 4],
            cells_[at + 5], cells_[at + 6], cells_[at + 7], cells_[at + 8]};
  }

 private:
  PackedTexts cells_;
};

// Threads busy listing in the process: the callers, and the threads they list batches on. A
// batch goes to a thread of its own only while that leaves no more busy threads than cores, so
// that many listings at once are not slowed by more threads than the cores can run.
std::atomic<unsigned> busy_listing{0};

// One busy thread, counted for as long as this lives.
class BusyThread {
 public:
  // The calling thread.
  BusyThread() : counted_(true) { ++busy_listing; }
  // One more thread when a core is left for it; false when none is.
  static BusyThread spare() {
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned now = busy_listing.load();
    while (now < cores)
      if (busy_listing.compare_exchange_weak(now, now + 1)) return BusyThread(true);
    return BusyThread(false);
  }
  BusyThread(BusyThread&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  BusyThread& operator=(BusyThread&&) = delete;
  ~BusyThread() { release(); }
  void release() {
    if (std::exchange(counted_, false)) --busy_listing;
  }
  explicit operator bool() const { return counted_; }

 private:
  explicit BusyThread(bool counted) : counted_(counted) {}
  bool counted_;
};

// Lists the rows a batch at a time into a `Listed` (which lists each row it is given with
// add()), and hands each to `take` in the rows' order. While a core is free, a batch is copied
// out of the statement and, unless it is the last, listed and taken on a thread of its own, a
// few batches at a time, while the calling thread reads on; a batch is taken once the batch
// before it has been. Without a free core, the calling thread lists the rows where they stand.
template <typename Listed, typename Take>
void in_batches(sqlite::Statement& rows, size_t batch_rows, Take take) {
  const BusyThread caller;
  std::deque<std::shared_future<void>> listing;
  // The batches handed out are done before what they take into goes, also when reading fails.
  struct WaitForAll {
    std::deque<std::shared_future<void>>& listing;
    ~WaitForAll() {
      for (const auto& batch : listing) batch.wait();
    }
  } wait_for_all{listing};
  // Takes a batch listed on this thread, after every batch before it.
  auto take_here = [&](Listed& listed) {
    if (!listing.empty()) listing.back().get();
    listing.clear();
    take(listed);
  };
  bool more = rows.step();
  size_t reserve = 0;
  while (more) {
    if (listing.size() == kBatchesAhead) {
      listing.front().get();
      listing.pop_front();
    }
    BusyThread spare = BusyThread::spare();
    if (!spare) {
      Listed listed;
      for (size_t n = 0; more && n < batch_rows; ++n, more = rows.step()) listed.add(row_of(rows));
      take_here(listed);
      continue;
    }
    RowBatch batch;
    batch.reserve(batch_rows, reserve);
    for (; more && batch.rows() < batch_rows; more = rows.step()) batch.add(row_of(rows));
    reserve = batch.bytes();
    auto list = [](const RowBatch& batch) {
      Listed listed;
      for (size_t r = 0; r < batch.rows(); ++r) listed.add(batch[r]);
      return listed;
    };
    if (!more) {
      spare.release();
      Listed listed = list(batch);
      take_here(listed);
      break;
    }
    std::shared_future<void> before = listing.empty() ? std::shared_future<void>() : listing.back();
    listing.push_back(std::async(std::launch::async,
                                 [&take, list, batch = std::move(batch), before = std::move(before),
                                  spare = std::move(spare)]() mutable {
                                   const BusyThread busy = std::move(spare);
                                   Listed listed = list(batch);
                                   if (before.valid()) before.get();
                                   take(listed);
                                 }));
  }
}

// A batch of listed texts: each row that may be listed, with the key of its post, whose repeats
// are left out when the batch is taken.
struct ListedTexts {
  static constexpr size_t kTexts = 4;  // per row: the record, its scan id, confidence, money

  void add(const Row& row) {
    if (!texts.add_written([&](std::string& out) {
          return lister.list(row.data, row.status, row.scan_id, out, post);
        }))
      return;
    for (std::string_view text : {row.scan_id, row.confidence, row.money}) texts.add(text);
    posts.add(post);
  }

  SignalLister lister;
  std::string post;
  PackedTexts texts;
  PackedTexts posts;
};

struct ListedRecords {
  void add(const Row& row) {
    Json record;
    if (!lister.list(row.data, row.status, row.scan_id, record, post)) return;
    records.push_back(std::move(record));
    posts.add(post);
  }

  SignalLister lister;
  std::string post;
  std::vector<Json> records;
  PackedTexts posts;
};

// A batch of the index's entries: each row that may be listed, with the key of its post.
struct ListedEntries {
  void add(const Row& row) {
    if (!lister.check(row.data, row.status, row.scan_id, post, region)) return;
    for (std::string_view text : {row.rowid, row.source, std::string_view(region), row.money,
                                  row.scan_id, row.confidence, row.score, row.date})
      texts.add(text);
    posts.add(post);
  }
  static constexpr size_t kTexts = 8;

  SignalLister lister;
  std::string post, region;
  PackedTexts texts;
  PackedTexts posts;
};

}  // namespace

sqlite::Statement listing_rows(sqlite::Database& db, const SignalFilter& filter,
                               const RowRange& range) {
  std::string sql =
      "SELECT data, status, scan_id, confidence, money_level, source, rowid, signal_score, date"
      " FROM signals WHERE rowid > ? AND rowid <= ?";
  std::vector<const std::string*> values;
  auto where = [&](const char* clause, const std::string& value) {
    if (value.empty()) return;
    sql += clause;
    values.push_back(&value);
  };
  where(" AND source = ?", filter.source);
  where(" AND status = ?", filter.status);
  where(" AND money_level = ?", filter.money);
  where(" AND scan_id = ?", filter.scan_id);
  sql += sample_clause(db);
  // Equal scores and dates in the order the rows were stored, as the rank index holds them.
  sql += " ORDER BY signal_score DESC, date DESC, rowid";
  sqlite::Statement rows = db.prepare(sql);
  rows.bind(1, range.after).bind(2, range.up_to);
  for (size_t i = 0; i < values.size(); ++i) rows.bind(static_cast<int>(i + 3), *values[i]);
  return rows;
}

SignalList list_signals(sqlite::Statement& rows, size_t batch_rows) {
  SignalList out;
  ListedPosts posts;
  in_batches<ListedTexts>(rows, batch_rows, [&](ListedTexts& listed) {
    const std::string_view kept = out.keep(listed.texts.release());
    auto text = [&](size_t i) {
      return kept.substr(listed.texts.begin_of(i), listed.texts.size_of(i));
    };
    for (size_t i = 0; i < listed.posts.size(); ++i) {
      const size_t at = ListedTexts::kTexts * i;
      if (posts.first(listed.posts[i]))
        out.push_back_kept({text(at), text(at + 1), text(at + 2), text(at + 3)});
    }
  });
  return out;
}

Json list_records(sqlite::Statement& rows, size_t batch_rows) {
  Json out = Json::array();
  auto& records = out.get_ref<Json::array_t&>();
  ListedPosts posts;
  in_batches<ListedRecords>(rows, batch_rows, [&](ListedRecords& listed) {
    for (size_t i = 0; i < listed.records.size(); ++i)
      if (posts.first(listed.posts[i])) records.push_back(std::move(listed.records[i]));
  });
  return out;
}

SignalIndex list_index(sqlite::Statement& rows, size_t batch_rows) {
  SignalIndex index;
  ListedPosts posts;
  in_batches<ListedEntries>(rows, batch_rows, [&](ListedEntries& listed) {
    for (size_t i = 0; i < listed.posts.size(); ++i) {
      if (!posts.first(listed.posts[i])) continue;
      const size_t at = ListedEntries::kTexts * i;
      index.add({.rowid = std::stoll(std::string(listed.texts[at])),
                 .source = listed.texts[at + 1],
                 .region = listed.texts[at + 2],
                 .money = listed.texts[at + 3],
                 .from_scan = !listed.texts[at + 4].empty(),
                 .high = listed.texts[at + 5] == "high",
                 .score = std::atoll(std::string(listed.texts[at + 6]).c_str()),
                 .date = listed.texts[at + 7],
                 .post = listed.posts[i]});
    }
  });
  index.finish();
  return index;
}

}  // namespace fennix::store
