#include "store/signal_listing.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store/signal_lister.h"
#include "store/store.h"

namespace fennix::store {
namespace {

// Batches listed at once on other threads while the calling thread reads on.
constexpr size_t kBatchesAhead = 4;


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

// The columns listing_rows selects, in its order.
enum Column { kData, kStatus, kScanId, kConfidence, kMoney, kColumns };

// Rows of the listing, kColumns texts each.
class RowBatch {
 public:
  // Room for `rows` rows of `bytes` bytes in all.
  void reserve(size_t rows, size_t bytes) { cells_.reserve(rows * kColumns, bytes); }
  void add(const sqlite::Statement& rows) {
    for (int c = 0; c < kColumns; ++c) cells_.add(rows.text_view(c));
  }
  size_t rows() const { return cells_.size() / kColumns; }
  size_t bytes() const { return cells_.bytes(); }
  std::string_view cell(size_t row, Column c) const { return cells_[row * kColumns + c]; }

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
  // One more thread, when it is `wanted` and a core is left for it; false otherwise.
  static BusyThread spare(bool wanted) {
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned now = busy_listing.load();
    while (wanted && now < cores)
      if (busy_listing.compare_exchange_weak(now, now + 1)) return BusyThread(true);
    return BusyThread(false);
  }
  BusyThread(BusyThread&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  BusyThread& operator=(BusyThread&&) = delete;
  ~BusyThread() {
    if (counted_) --busy_listing;
  }
  explicit operator bool() const { return counted_; }

 private:
  explicit BusyThread(bool counted) : counted_(counted) {}
  bool counted_;
};

// Copies the rows out a batch at a time and hands each to `list`, then its result to `take`,
// in the rows' order. When there is more than one batch and a core is free, a batch is listed
// and taken on a thread of its own, a few batches at a time, while the calling thread reads on;
// a batch is taken once the batch before it has been.
template <typename List, typename Take>
void in_batches(sqlite::Statement& rows, size_t batch_rows, List list, Take take) {
  const BusyThread caller;
  std::deque<std::shared_future<void>> listing;
  // The batches handed out are done before what they take into goes, also when reading fails.
  struct WaitForAll {
    std::deque<std::shared_future<void>>& listing;
    ~WaitForAll() {
      for (const auto& batch : listing) batch.wait();
    }
  } wait_for_all{listing};
  bool more = rows.step();
  size_t reserve = 0;
  while (more) {
    RowBatch batch;
    batch.reserve(batch_rows, reserve);
    do {
      batch.add(rows);
      more = rows.step();
    } while (more && batch.rows() < batch_rows);
    reserve = batch.bytes();
    if (listing.size() == kBatchesAhead) {
      listing.front().get();
      listing.pop_front();
    }
    BusyThread spare = BusyThread::spare(more);
    if (!spare) {  // the last batch, or no core to spare
      auto listed = list(batch);
      if (!listing.empty()) listing.back().get();  // and so every batch before it
      listing.clear();
      take(std::move(listed));
      continue;
    }
    std::shared_future<void> before = listing.empty() ? std::shared_future<void>() : listing.back();
    listing.push_back(std::async(std::launch::async, [&list, &take, batch = std::move(batch),
                                                      before = std::move(before),
                                                      spare = std::move(spare)]() mutable {
      const BusyThread busy = std::move(spare);  // until the batch is taken, not the future
      auto listed = list(batch);
      if (before.valid()) before.get();
      take(std::move(listed));
    }));
  }
}

// What a batch lists: each row that may be listed, with the key of its post.
struct ListedTexts {
  PackedTexts texts;  // per row: the record, then its scan id, confidence and money level
  PackedTexts posts;
};

struct ListedRecords {
  std::vector<Json> records;
  PackedTexts posts;
};

}  // namespace

sqlite::Statement listing_rows(sqlite::Database& db, const SignalFilter& filter) {
  std::string sql =
      "SELECT data, status, scan_id, confidence, money_level FROM signals WHERE 1 = 1";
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
  sql += " ORDER BY signal_score DESC, date DESC";
  sqlite::Statement rows = db.prepare(sql);
  for (size_t i = 0; i < values.size(); ++i) rows.bind(static_cast<int>(i + 1), *values[i]);
  return rows;
}

SignalList list_signals(sqlite::Statement& rows, size_t batch_rows) {
  constexpr size_t kTexts = 4;
  SignalList out;
  ListedPosts posts;
  in_batches(
      rows, batch_rows,
      [](const RowBatch& batch) {
        ListedTexts listed;
        SignalLister lister;
        std::string post;
        for (size_t r = 0; r < batch.rows(); ++r) {
          if (!listed.texts.add_written([&](std::string& out) {
                return lister.list(batch.cell(r, kData), batch.cell(r, kStatus),
                                   batch.cell(r, kScanId), out, post);
              }))
            continue;
          for (Column c : {kScanId, kConfidence, kMoney}) listed.texts.add(batch.cell(r, c));
          listed.posts.add(post);
        }
        return listed;
      },
      [&](ListedTexts listed) {
        const std::string_view kept = out.keep(listed.texts.release());
        auto text = [&](size_t i) {
          return kept.substr(listed.texts.begin_of(i), listed.texts.size_of(i));
        };
        for (size_t i = 0; i < listed.posts.size(); ++i) {
          const size_t at = kTexts * i;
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
  in_batches(
      rows, batch_rows,
      [](const RowBatch& batch) {
        ListedRecords listed;
        SignalLister lister;
        std::string post;
        Json record;
        for (size_t r = 0; r < batch.rows(); ++r) {
          if (!lister.list(batch.cell(r, kData), batch.cell(r, kStatus), batch.cell(r, kScanId),
                           record, post))
            continue;
          listed.records.push_back(std::move(record));
          listed.posts.add(post);
        }
        return listed;
      },
      [&](ListedRecords listed) {
        for (size_t i = 0; i < listed.records.size(); ++i)
          if (posts.first(listed.posts[i])) records.push_back(std::move(listed.records[i]));
      });
  return out;
}

}  // namespace fennix::store
