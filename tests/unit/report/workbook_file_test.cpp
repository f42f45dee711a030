/*
 * Checks the limits of a sheet, 1048576 rows by 16384 columns, from both sides. Cells are added by
 * zero-based row and column, and write() is what reports one that lies outside, so adding it must
 * not throw.
 */
#include "report/workbook_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"
#include "support/unzip.h"

namespace fennix::report {
namespace {

using Sheet = WorkbookFile::Sheet;

TEST(WorkbookFile, ACellOutsideTheSheetFailsTheWriteAndLeavesNoFile) {
  const std::vector<std::function<void(Sheet&)>> outside = {
      [](Sheet& s) { s.text(1048576, 0, "row past the last"); },
      [](Sheet& s) { s.number(0, 16384, 1); },
      [](Sheet& s) { s.boolean(1048576, 16384, true); },
  };
  for (size_t i = 0; i < outside.size(); ++i) {
    SCOPED_TRACE(i);
    testing::TempDir dir;
    std::filesystem::path path = dir.path() / "book.xlsx";
    WorkbookFile book;
    Sheet& sheet = book.add_sheet("表");
    // The valid cell shows that a single bad one fails the whole book.
    sheet.text(0, 0, "inside");
    outside[i](sheet);
    EXPECT_THROW(book.write(path, 0), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(WorkbookFile, TheLastRowAndColumnAreInside) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "book.xlsx";
  WorkbookFile book;
  // Zero-based 1048575 and 16383 are row 1048576 and column XFD: 24*676 + 6*26 + 4 = 16384.
  book.add_sheet("表").number(1048575, 16383, 7);
  book.write(path, 0);
  std::string sheet = testing::unzip(path.string())["xl/worksheets/sheet1.xml"];
  EXPECT_NE(sheet.find("<dimension ref=\"XFD1048576\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"XFD1048576\"><v>7</v></c>"), std::string::npos);
}

}  // namespace
}  // namespace fennix::report
