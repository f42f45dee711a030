// Reading the fields of Signals, cards and metadata the way every report shows them: missing
// values read as empty, lists as empty lists, numbers as their text. Pure functions, safe from
// any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace fennix::report {

// The member when it is a list, else an empty list.
const Json& items(const Json& record, std::string_view key);
// The value itself when it is a list, else an empty list.
const Json& items(const Json& value);

// Strings as they are, whole numbers without decimals, lists joined by "、", null as empty.
std::string text_of(const Json& value);
std::string text(const Json& record, std::string_view key);
// A member of a member record (`pricing`.`price_points`).
std::string text(const Json& record, std::string_view key, std::string_view sub);
// text_of without a copy: a string value is read in place, any other value is written into
// `scratch`, which the result then points into until its next use.
std::string_view text_in(const Json& value, std::string& scratch);
std::string_view text_in(const Json& record, std::string_view key, std::string& scratch);
// text::trim, in place for ASCII text (into `scratch` otherwise).
std::string_view trimmed(std::string_view s, std::string& scratch);
// The text itself when it is valid UTF-8, else text::valid_utf8 of it.
std::string valid_text(std::string s);

// The bytes that `append_marked` hands to its writer: a few listed ones, and with `controls`
// also every byte below 0x20.
class Marks {
 public:
  constexpr explicit Marks(std::string_view listed, bool controls = false)
      : count_(listed.size()), controls_(controls) {
    for (size_t i = 0; i < listed.size(); ++i) {
      listed_[i] = static_cast<unsigned char>(listed[i]);
      set_[listed_[i]] = true;
    }
    for (unsigned c = 0; controls && c < 0x20; ++c) set_[c] = true;
  }
  bool operator[](char c) const { return set_[static_cast<unsigned char>(c)]; }
  // None of the 16 bytes from p is marked; compared all at once.
  bool none_in(const char* p) const {
    using Block = unsigned char __attribute__((vector_size(16)));
    Block bytes, hits{};
    std::memcpy(&bytes, p, sizeof bytes);
    for (size_t i = 0; i < count_; ++i) hits |= static_cast<Block>(bytes == listed_[i]);
    if (controls_) hits |= static_cast<Block>(bytes < 0x20);
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }

 private:
  std::array<bool, 256> set_{};
  std::array<unsigned char, 8> listed_{};
  size_t count_;
  bool controls_;
};

// Appends s, copying the runs between marked bytes whole (skipping 16 plain bytes at a time);
// write(out, i) writes the marked byte s[i] in its place.
template <typename Write>
void append_marked(std::string& out, std::string_view s, const Marks& marks, Write write) {
  size_t run = 0, i = 0;
  while (i < s.size()) {
    if (i + 16 <= s.size() && marks.none_in(s.data() + i)) {
      i += 16;
      continue;
    }
    size_t end = std::min(i + 16, s.size());
    for (; i < end; ++i) {
      if (!marks[s[i]]) continue;
      out.append(s.data() + run, i - run);
      write(out, i);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}
// Some member of the record has non-blank text.
bool filled(const Json& record);
// The first n entries of a list member, as text, joined by `sep`.
std::string joined(const Json& record, std::string_view key, size_t n, std::string_view sep);

// A signal's pain: `pain_zh`, else `pain`.
std::string pain_of(const Json& signal);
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

// A scan candidate as "name（theme）".
std::string candidate_name(const Json& candidate);

// A card's total with one decimal (61.0).
std::string total_text(const Json& card);
std::string verdict_label(std::string_view verdict);
std::string grade_label(std::string_view grade);
// Final verdict "build_now" or "validate_first".
bool worth_doing(const Json& card);
// Final verdict "kill".
bool killed(const Json& card);
// Cards judged "kill" below 55 are ranked but not detailed.
bool detailed(const Json& card);
// `build_days` as "N 天"; a text that already names its unit stays; "? 天" when absent.
std::string build_days_text(const Json& card);

// Only http and https links are written as links; anything else (javascript:, data:) is dropped.
using text::is_web_link;

// The counts of a {key: count} record, most frequent first, equal counts in record order.
std::vector<std::pair<std::string, long long>> ranked_counts(const Json& counts);

}  // namespace fennix::report
