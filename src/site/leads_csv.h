// The landing-page leads as a CSV file for spreadsheet programs (util/csv.h): a UTF-8
// byte-order mark, the header id, created_at, opp_name, contact, need, vote, ip.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::site {

std::string leads_csv(const Json& leads);

}  // namespace fennix::site
