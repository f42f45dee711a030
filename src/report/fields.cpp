/*
 * Turns loosely typed JSON records into the words a report shows. Nearly everything rests on
 * text_of(), which gives any value a text, and on items(), which lets callers loop without
 * checking for a list. The helpers further down combine these into labels, verdict tests, day
 * counts and rankings. Odd or absent values lead to empty text or a default, so a patchy record
 * still yields a line.
 */
#include "report/fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "analysis/scoring.h"
#include "util/text.h"

namespace fennix::report {

const Json& items(const Json& value) {
  // Static, so the returned reference stays valid after the call. In the other case it refers to
  // the argument itself, which must outlive its use.
  static const Json empty = Json::array();
  return value.is_array() ? value : empty;
}

const Json& items(const Json& record, std::string_view key) {
  return items(json::member(record, key));
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_float()) {
    double x = value.get<double>();
    // A whole number stored as a float loses its decimals: 61.0 reads "61". The bound keeps the
    // cast well within long long, and the finite test keeps out NaN and infinity.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
      return std::to_string(static_cast<long long>(x));
    }
    return fmt::format("{}", x);
  }
  if (value.is_array()) {
    // Nested lists flatten into one text: [1, [2, 3]] gives "1、2、3".
    std::vector<std::string> parts;
    for (const Json& item : value) parts.push_back(text_of(item));
    return text::join(parts, "、");
  }
  return "";
}

std::string text(const Json& record, std::string_view key) {
  return text_of(json::member(record, key));
}

std::string text(const Json& record, std::string_view key, std::string_view sub) {
  return text_of(json::member(json::member(record, key), sub));
}

std::string_view text_in(const Json& value, std::string& scratch) {
  // The view points into the value and leaves `scratch` untouched, so it must not outlive the
  // value.
  if (value.is_string()) return value.get_ref<const std::string&>();
  scratch = text_of(value);
  return scratch;
}

std::string_view text_in(const Json& record, std::string_view key, std::string& scratch) {
  return text_in(json::member(record, key), scratch);
}

bool filled(const Json& record) {
  if (!record.is_object()) return false;
  for (const Json& value : record) {
    // Zero and false count as filled, since they read "0" and "false"; a nested object reads as
    // empty and does not.
    if (!text::trim(text_of(value)).empty()) return true;
  }
  return false;
}

std::string joined(const Json& record, std::string_view key, size_t n, std::string_view sep) {
  std::vector<std::string> parts;
  for (const Json& item : items(record, key)) {
    // Tested before adding, so n = 0 gives an empty text.
    if (parts.size() == n) break;
    parts.push_back(text_of(item));
  }
  return text::join(parts, sep);
}

std::string pain_of(const Json& signal) {
  std::string pain = text(signal, "pain_zh");
  return pain.empty() ? text(signal, "pain") : pain;
}

std::string candidate_name(const Json& candidate) {
  return text(candidate, "name") + "（" + text(candidate, "theme") + "）";
}

std::string total_text(const Json& card) {
  return fmt::format("{:.1f}", json::number(card, "total"));
}

namespace {

std::string label_in(const std::map<std::string_view, std::string_view>& labels,
                     std::string_view key) {
  auto it = labels.find(key);
  // An unknown key is shown as it is, so a new verdict or grade still appears in the report.
  return it == labels.end() ? std::string(key) : std::string(it->second);
}

}  // namespace

std::string verdict_label(std::string_view verdict) {
  return label_in(scoring::VERDICT_LABELS, verdict);
}

std::string grade_label(std::string_view grade) { return label_in(scoring::GRADE_LABELS, grade); }

bool worth_doing(const Json& card) {
  std::string verdict = text(card, "final_verdict");
  return verdict == "build_now" || verdict == "validate_first";
}

bool killed(const Json& card) { return text(card, "final_verdict") == "kill"; }

// Both conditions must hold to drop the details: a "kill" at 54.9 loses them, a "kill" at 55 keeps
// them, and so does any other verdict at 20.
bool detailed(const Json& card) { return !(killed(card) && json::number(card, "total") < 55); }

std::string build_days_text(const Json& card) {
  std::string days = text::trim(text(card, "solution", "build_days"));
  if (days.empty()) return "? 天";
  // "3-5" becomes "3-5 天", while "3 天" is not given a second unit.
  if (text::contains(days, "天")) return days;
  return days + " 天";
}

std::vector<std::pair<std::string, long long>> ranked_counts(const Json& counts) {
  std::vector<std::pair<std::string, long long>> out;
  if (counts.is_object()) {
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      // A count that cannot be read as an integer ranks as 0 but keeps its place in the list.
      out.emplace_back(it.key(), json::to_integer(*it).value_or(0));
    }
  }
  // Stability keeps ties in record order: counts a 1, b 3, c 1 come out as b, a, c.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string signals_counted(const Json& stats) {
  long long signals = json::integer(stats, "signals", 0);
  long long samples = json::integer(stats, "samples", 0);
  // The word for "real" appears only when no samples are counted; otherwise the total is given
  // with the samples named beside it.
  if (samples == 0) return fmt::format("{} 条真实需求信号", signals);
  return fmt::format("{} 条需求信号（含 {} 条示例，不是真实原话）", signals, samples);
}

std::string platform_cell(std::string_view platform, const Json& signal) {
  std::string out(platform);
  if (json::boolean(signal, "sample")) out += "（示例）";
  return out;
}

}  // namespace fennix::report
