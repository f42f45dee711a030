// Time windows of a scan, counted back from a fixed today (2024-09-15).
#include "scan/scan_window.h"

#include <gtest/gtest.h>

#include "unit/scan/fake_sources.h"

namespace fennix::scan {
namespace {

// Passes window texts and stored cursors to resolve_since and compares the lower date and the
// description, then checks the date arithmetic of days_before. Blank or auto continues one day
// before the cursor, or 90 days back when the cursor is missing or unreadable. A number of days
// ignores the cursor, and all gives no lower date.
struct WindowCase {
  std::string window;
  std::string cursor;
  std::optional<std::string> since;
  std::string desc;
};

TEST(ResolveSince, EachWindowGivesItsLowerDateAndDescription) {
  testing::ManualClock clock;
  // Spaces around a window are ignored, and an unknown one such as 2w becomes 7 days, not 14.
  const std::vector<WindowCase> cases = {
      {"auto", "", "2024-06-17", "首次扫描：最近 90 天内容"},
      {"", "", "2024-06-17", "首次扫描：最近 90 天内容"},
      {"  ", "", "2024-06-17", "首次扫描：最近 90 天内容"},
      {"auto", "2024-09-10 08:30:00", "2024-09-09", "增量：2024-09-10 之后的新内容（留 1 天重叠）"},
      {"auto", "2024-03-01", "2024-02-29", "增量：2024-03-01 之后的新内容（留 1 天重叠）"},
      {"auto", "not a date", "2024-06-17", "首次扫描：最近 90 天内容"},
      {"auto", "2024-13-40", "2024-06-17", "首次扫描：最近 90 天内容"},
      {"all", "2024-09-10", std::nullopt, "全部历史（去重后入库）"},
      {"1d", "", "2024-09-14", "最近 1 天"},
      {"7d", "", "2024-09-08", "最近 7 天"},
      {" 30d ", "", "2024-08-16", "最近 30 天"},
      {"90d", "2024-09-10", "2024-06-17", "最近 90 天"},
      {"2w", "", "2024-09-08", "最近 7 天"},
  };
  for (const auto& c : cases) {
    Window w = resolve_since(c.window, {{"scan_cursor", c.cursor}});
    EXPECT_EQ(w.since, c.since) << "window '" << c.window << "' cursor '" << c.cursor << "'";
    EXPECT_EQ(w.desc, c.desc) << "window '" << c.window << "' cursor '" << c.cursor << "'";
  }
}

TEST(DaysBefore, CrossesMonthAndYearEndsAndRefusesNonDates) {
  EXPECT_EQ(days_before("2024-01-01", 1), "2023-12-31");
  // 2024 is a leap year, so 31 days before the end of March is 29 February.
  EXPECT_EQ(days_before("2024-03-31", 31), "2024-02-29");
  EXPECT_EQ(days_before("2024-1-1x", 1), std::nullopt);
  EXPECT_EQ(days_before("", 1), std::nullopt);
}

}  // namespace
}  // namespace fennix::scan
