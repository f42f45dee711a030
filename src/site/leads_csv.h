// The landing-page leads as a CSV file for spreadsheet programs: a UTF-8 byte-order mark, the
// header id, created_at, opp_name, contact, need, vote, ip, CR LF line ends, quotes only where
// needed. A cell that a spreadsheet would read as a formula (starting with =, +, -, @, a tab or
// a carriage return) is written with a leading ' so that it stays text.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::site {

std::string csv_cell(std::string_view value);
std::string leads_csv(const Json& leads);

}  // namespace fennix::site
