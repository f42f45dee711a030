// CSV for spreadsheet programs: quotes only where needed, and a cell that a spreadsheet would
// read as a formula (starting with =, +, -, @, a tab or a carriage return) written with a
// leading ' so that it stays text. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennix::csv {

// The UTF-8 byte-order mark that makes spreadsheet programs read the file as UTF-8.
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string cell(std::string_view value);
// The cells joined with commas, ended with CR LF.
std::string row(const std::vector<std::string>& values);

}  // namespace fennix::csv
