// The theme part of a workbook: the fixed Office colours and fonts its styles refer to.
#pragma once

#include <string_view>

namespace fennix::report {

extern const std::string_view kWorkbookTheme;

}  // namespace fennix::report
