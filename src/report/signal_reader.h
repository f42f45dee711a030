// Reading the fields of the signal tables from thousands of signals, without copies and without
// waiting on memory. A reader belongs to one loop of one thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::report {

// The texts of a signal that the report tables show.
struct SignalTexts {
  std::string_view score, platform, date, money_level, persona, region, pain, url;
};

// Reads SignalTexts from many signals that mostly share one key order: each member is looked
// for first where the previous signal had it, so such signals cost one comparison per member.
// The texts stay valid until the next read.
class SignalReader {
 public:
  const SignalTexts& read(const Json& signal);
  // Before reading signals[i]: asks the processor for what the next few signals will need, one
  // pointer further along per step, so that their members arrive while this one is written.
  void prefetch(const Json& signals, size_t i) const;

 private:
  static constexpr std::array<std::string_view, 9> kKeys = {"signal_score", "platform", "date",
                                                            "money_level",  "persona",  "region",
                                                            "pain_zh",      "pain",     "url"};
  std::array<size_t, kKeys.size()> at_{};
  std::array<std::string, kKeys.size()> scratch_;
  SignalTexts texts_;
};

}  // namespace fennix::report
