/*
 * Turns a window name into the lower date a scan collects from and the wording shown for it,
 * handling `all` and `auto` by rule and other names through the day table.
 */
#include "scan/scan_window.h"

#include <fmt/format.h>

#include <ctime>

#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::scan {
namespace {

constexpr int kFirstScanDays = 90;
constexpr int kUnknownWindowDays = 7;

int window_days(std::string_view name) {
  for (const WindowName& row : WINDOWS)
    if (row.name == name && row.days) return *row.days;
  return kUnknownWindowDays;
}

}  // namespace

std::optional<std::string> days_before(std::string_view date, int days) {
  auto midnight = timefmt::parse_local(date);
  if (!midnight) return std::nullopt;
  std::tm tm{};
  localtime_r(&*midnight, &tm);
  // mktime normalises a day out of range: March 1 minus 1 is day 0, the last of February.
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // noon, so a daylight-saving change cannot move the result to another day
  tm.tm_isdst = -1;
  return timefmt::local(std::mktime(&tm), timefmt::kDate);
}

Window resolve_since(std::string_view window, const Json& settings) {
  std::string name = text::trim(window);
  if (name.empty()) name = "auto";
  const std::string today = timefmt::today();
  if (name == "all") return {std::nullopt, "全部历史（去重后入库）"};
  if (name == "auto") {
    std::string cursor = text::cut(json::str(settings, "scan_cursor"), 10);
    // An empty or unreadable cursor gives no date and falls through to the first-scan window; a
    // cursor on the 10th gives the 9th.
    if (auto since = days_before(cursor, 1))
      return {since, fmt::format("增量：{} 之后的新内容（留 1 天重叠）", cursor)};
    return {days_before(today, kFirstScanDays), "首次扫描：最近 90 天内容"};
  }
  int days = window_days(name);
  return {days_before(today, days), fmt::format("最近 {} 天", days)};
}

}  // namespace fennix::scan
