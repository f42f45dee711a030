/*
 * Turns values into CSV text: row() runs each value through cell(), which adds the formula guard
 * before it looks for characters to quote.
 */
#include "util/csv.h"

namespace fennix::csv {

std::string cell(std::string_view value) {
  std::string cell(value);
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
    cell.insert(cell.begin(), '\'');
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // An embedded quote is doubled, so a"b comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string row(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += cell(values[i]);
  }
  return out + "\r\n";
}

}  // namespace fennix::csv
