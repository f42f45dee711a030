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

// Text taken from outside (posts, cards, settings) is written as plain text: on one line, with
// a backslash before every character that a CommonMark renderer would read as markup.
std::string one_line(std::string_view s);
// The same for a table cell (where "|" must not end the cell).
std::string _md_cell(std::string_view text);
// A Markdown link, or empty text for anything but an http(s) address. The label is plain text
// as above, and characters that would end the target are percent-encoded.
std::string link(std::string_view label, std::string_view url);

}  // namespace fennix::report
