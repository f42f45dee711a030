// The listed library held compact: one entry per listed signal, best first, with the row it is
// stored in, its rank and post, and the values the interface narrows the list by. Built in one
// pass of the listing and kept by the Store, which merges in the signals added since (a scan's)
// rather than listing the library again, so that a page of the library or the counts of a
// narrowed list cost a walk over small integers instead of a read of every stored record.
// Built on one thread; once built only read, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace fennix::store {

// One listed signal as the listing gives it to the index.
struct IndexedSignal {
  long long rowid = 0;
  std::string_view source;
  std::string_view region;
  std::string_view money;  // the money_level column; empty for none
  bool from_scan = false;  // stored by a scan rather than the first-run sample
  bool high = false;       // confidence "high"
  long long score = 0;     // signal_score: the rank is score, then date, then row, as listed
  std::string_view date;
  std::string_view post;  // the key of its post; empty for none
};

class SignalIndex {
 public:
  // REQUIRES: in listing order, each post's first signal only.
  void add(const IndexedSignal& sig);
  // Takes in the listing of signals stored after every one indexed, so that the index is the
  // listing of both: each at its rank, and of a post in both only the one that ranks first (the
  // one indexed on a tie, being stored first).
  // REQUIRES: finish() again afterwards.
  void merge(const SignalIndex& added);
  // Counts ahead the two lists every first screen shows: the whole library and the sample.
  // REQUIRES: every signal added.
  void finish();
  size_t size() const { return entries_.size(); }

  // The row ids of the listed signals that the query's source, region, money and without_scan
  // admit, best first; its status and words are left to the caller.
  std::vector<long long> rows(const SignalQuery& query) const;
  // The same from `offset` to `offset + limit`, with the number in all, without a list of them.
  std::vector<long long> page(const SignalQuery& query, size_t offset, size_t limit,
                              size_t& total) const;
  // Over the same signals: `total`, `high_confidence`, `paying_signals`, and the number per
  // value in `by_source`, `by_region` and `by_money` (most first; "none" for no money level).
  Json counts(const SignalQuery& query) const;

 private:
  // The distinct texts of one column, each kept once and named by its number.
  class Names {
   public:
    uint32_t id(std::string_view name);
    // The number of `name`, or kNone when no entry has it.
    uint32_t find(std::string_view name) const;
    const std::string& operator[](uint32_t id) const { return names_[id]; }
    size_t size() const { return names_.size(); }
    static constexpr uint32_t kNone = UINT32_MAX;

   private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> ids_;
  };
  struct Entry {
    long long rowid;
    uint64_t post;  // the hash of its post's key, kNoPost for none
    long long score;
    uint32_t date;
    uint32_t source, region, money;
    bool from_scan, high;
  };
  static constexpr uint64_t kNoPost = 0;
  // Whether `a` is listed before `b`.
  bool ranks_before(const Entry& a, const Entry& b) const;
  // Calls `each` with every entry the query admits, in order; nothing when it asks for a value
  // no entry has.
  template <typename Each>
  void each(const SignalQuery& query, Each each) const;
  Json count(const SignalQuery& query) const;

  std::vector<Entry> entries_;
  Names sources_, regions_, money_, dates_;
  Json all_counts_, sample_counts_;
};

// What the Store keeps of the library while no signal is added: the listed signals, and the
// counts over the rows listed now, moderated titles and repeated posts included: `signals`,
// `high_confidence`, `paying_signals`, `samples`, `by_source` and `by_money`.
struct LibraryIndex {
  SignalIndex listed;
  Json stored;
};

}  // namespace fennix::store
