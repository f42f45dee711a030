/*
 * Turns the leads into CSV text: a byte order mark, a header row, then one row per lead.
 */
#include "site/leads_csv.h"

#include <array>
#include <vector>

#include "util/csv.h"

namespace fennix::site {
namespace {

// The names are both the header texts and the JSON keys, so renaming one changes both.
constexpr std::array<const char*, 7> kColumns{"id",   "created_at", "opp_name", "contact",
                                              "need", "vote",       "ip"};

std::string field_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  // Numbers and booleans become their JSON text. Strings are returned earlier, because dump would
  // put quotes around them.
  return value.dump();
}

}  // namespace

std::string leads_csv(const Json& leads) {
  std::string out(csv::kBom);
  out += csv::row({kColumns.begin(), kColumns.end()});
  for (const Json& lead : leads) {
    std::vector<std::string> cells;
    for (const char* column : kColumns) cells.push_back(field_text(json::member(lead, column)));
    out += csv::row(cells);
  }
  return out;
}

}  // namespace fennix::site
