// Reading the fields of Signals, cards and metadata the way every report shows them: missing
// values read as empty, lists as empty lists, numbers as their text. Pure functions, safe from
// any thread.
#pragma once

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
// Some member of the record has non-blank text.
bool filled(const Json& record);
// The first n entries of a list member, as text, joined by `sep`.
std::string joined(const Json& record, std::string_view key, size_t n, std::string_view sep);

// A signal's pain: `pain_zh`, else `pain`.
std::string pain_of(const Json& signal);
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

// The signal count of the store's stats in words: "N 条真实需求信号", or, when samples are
// counted, "N 条需求信号（含 k 条示例，不是真实原话）", so that samples are never called real.
std::string signals_counted(const Json& stats);
// A signal's platform as a report shows it, "（示例）" after it for a sample.
std::string platform_cell(std::string_view platform, const Json& signal);

// The counts of a {key: count} record, most frequent first, equal counts in record order.
std::vector<std::pair<std::string, long long>> ranked_counts(const Json& counts);

}  // namespace fennix::report
