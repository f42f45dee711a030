/*
 * Builds the whole export in one string: each value goes from JSON to text in field_text, then
 * through csv_cell, which guards and quotes it.
 */
#include "site/leads_csv.h"

#include <array>

namespace fennix::site {
namespace {

constexpr std::array<const char*, 7> kColumns{"id",   "created_at", "opp_name", "contact",
                                              "need", "vote",       "ip"};

// Null gives an empty cell, and other non-strings are written as their JSON text, so the number 3
// becomes 3.
std::string field_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

}  // namespace

std::string csv_cell(std::string_view value) {
  std::string cell(value);
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
    cell.insert(cell.begin(), '\'');
  // The apostrophe goes in before the quoting, so =1,2 ends up as "'=1,2" with the guard inside
  // the quotes.
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string leads_csv(const Json& leads) {
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < kColumns.size(); ++i) out += (i ? "," : "") + std::string(kColumns[i]);
  out += "\r\n";
  for (const Json& lead : leads) {
    for (size_t i = 0; i < kColumns.size(); ++i) {
      if (i) out += ',';
      out += csv_cell(field_text(json::member(lead, kColumns[i])));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace fennix::site
