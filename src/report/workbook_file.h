// A spreadsheet file (.xlsx) written in one pass: sheets of texts, numbers, booleans, dates and
// web links with column widths, a frozen top row, a print setup for wide tables and a few cell
// styles (the header bold white on dark blue). Every text goes through one shared string table. The
// parts are the XML that libxlsxwriter writes for the same calls, so a file reads the same in every
// spreadsheet program. One thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fennix::report {

class SharedStrings;

class WorkbookFile {
 public:
  // The values are the cell formats' indexes in the style sheet.
  enum class Style { plain, header, link, date, wrapped };

  // The most web links a sheet holds; spreadsheet programs refuse files with more.
  static constexpr size_t kLinksPerSheet = 65530;

  class Sheet {
   public:
    // REQUIRES: `chars` is at least 1.
    void width(uint16_t col, double chars);
    void freeze_top_row() { frozen_ = true; }
    // Printed landscape on A4, scaled to the page width, the top row again on every page.
    void print_as_table() { print_as_table_ = true; }

    // REQUIRES: rows in increasing order, the cells of a row in increasing column order; texts
    // are valid UTF-8 of at most 32 767 characters. An empty plain text writes no cell.
    void text(uint32_t row, uint16_t col, std::string_view s, Style style = Style::plain);
    void number(uint32_t row, uint16_t col, double x, Style style = Style::plain);
    void boolean(uint32_t row, uint16_t col, bool b, Style style = Style::plain);
    // The address as a cell that opens it; past kLinksPerSheet links, as plain text.
    // REQUIRES: an http(s) address, valid UTF-8.
    void link(uint32_t row, uint16_t col, std::string_view url);

   private:
    friend class WorkbookFile;
    explicit Sheet(std::string name) : name_(std::move(name)) {}

    // Starts the cell's element; false (and nothing written) when it lies outside a sheet.
    bool open_cell(uint32_t row, uint16_t col, Style style);
    void flush_block();
    std::string xml(bool first) const;
    std::string relationships() const;

    std::string name_;
    SharedStrings* strings_ = nullptr;
    std::map<uint16_t, double> widths_;
    bool frozen_ = false;
    bool print_as_table_ = false;
    std::vector<std::pair<std::string, std::string>> links_;  // cell reference, address
    bool out_of_range_ = false;
    // Rows are written in blocks of 16, each row naming the columns its block spans.
    std::string data_;
    std::string cells_;                              // of the block being filled
    std::vector<std::pair<uint32_t, size_t>> rows_;  // its rows, each with the end of its cells
    uint16_t block_first_col_ = UINT16_MAX, block_last_col_ = 0;
    uint32_t first_row_ = UINT32_MAX, last_row_ = 0;
    uint16_t first_col_ = UINT16_MAX, last_col_ = 0;
  };

  WorkbookFile();
  ~WorkbookFile();
  WorkbookFile(const WorkbookFile&) = delete;
  WorkbookFile& operator=(const WorkbookFile&) = delete;

  Sheet& add_sheet(std::string name);

  // Writes the file at `path` (under a temporary name, renamed when whole), dated `now`.
  // Throws std::runtime_error when a cell lay outside a sheet or the file cannot be written.
  void write(const std::filesystem::path& path, std::time_t now);

 private:
  std::unique_ptr<SharedStrings> strings_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

}  // namespace fennix::report
