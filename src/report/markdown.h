// The Markdown report: the whole report as one text to paste into notes, chats or a knowledge
// base. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report_data.h"

namespace fennix::report {

// The external variant leaves out the score column, red flags, score details, risks, kill
// conditions and the dropped list.
std::string build_markdown(const ReportData& data, bool external);

// A table cell: "|" becomes "\|", a line break a space.
std::string _md_cell(std::string_view text);

}  // namespace fennix::report
