// The HTML report: one self-contained page (inline style sheet, dark theme, printable to PDF).
// Every text taken from signals, cards, metadata or settings is escaped, attributes are written
// in single quotes, and only http and https links become links. Pure functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report_data.h"

namespace fennix::report {

extern const std::string_view HTML_CSS;

// The external variant leaves out the score column, red flags, score details and the dropped
// list.
std::string build_html(const ReportData& data, bool external);

// Replaces & < > " ' by &amp; &lt; &gt; &quot; &#39;.
std::string _esc(std::string_view text);

}  // namespace fennix::report
