// The row a Signal record is stored as: the columns promoted from the record, each read as
// json::str reads it, and the record's stored text — json::dump's form, with a missing region
// filled in. Reuse one SignalRow from record to record so that its buffers are kept.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "util/json.h"

namespace fennix::store {

class SignalRow {
 public:
  // False when the record is no object or has no id, and then the row must not be bound.
  bool read(const Json& sig);
  // Binds id, dedupe_key, source, platform, lang, date, money_level, confidence, signal_score,
  // cluster, status and data to parameters 1 to 12 of `insert`, in place.
  // REQUIRES: the record read and this row stay unchanged until `insert` is reset.
  void bind(sqlite::Statement& insert) const;
  // The status column: the record's, else "new".
  std::string_view status() const { return texts_[kStatus]; }

  // The record members the row reads.
  enum Field {
    kId,
    kDedupeKey,
    kSource,
    kPlatform,
    kLang,
    kDate,
    kMoneyLevel,
    kConfidence,
    kSignalScore,
    kCluster,
    kStatus,
    kRegion,
    kFields
  };

 private:
  void write_data(const Json& sig);

  std::array<const Json*, kFields> members_{};
  std::array<std::string_view, kFields> texts_{};
  std::array<std::string, kFields> converted_;  // texts of members that are no strings
  long long score_ = 0;
  std::string region_;
  std::string data_;
};

}  // namespace fennix::store
