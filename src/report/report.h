// Writing a report: the Markdown and HTML files, and for the internal variant the workbook,
// into the reports folder under one base name made of the brand and the minute of generation.
// The external variant (对外版) is meant for customers and partners: it has no internal scores,
// risks or dropped list, and no workbook. Safe from any thread: reports are written one at a
// time in the process (the workbook library is not thread-safe), and a report never takes
// the name of one already in the folder.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "report/report_data.h"
#include "util/json.h"

namespace fennix::report {

// The brand name without \ / : * ? " < > | and control characters, trimmed (the application
// name when nothing is left), then "报告", "-对外版" for the external variant, "-" and the
// local time of `now` as %Y%m%d-%H%M.
std::string report_base_name(std::string_view brand_name, bool external, std::time_t now);

// Writes the whole file. Throws std::runtime_error naming the file when it cannot be written.
void write_text(const std::filesystem::path& path, const std::string& content);

// Whether `name` is one of the temporary names the report files are written under before they
// are renamed into place (write_text's and the workbook's): a file by such a name that stays
// was left by a crash.
bool is_temporary_name(std::string_view name);

// Creates `out_dir` and writes the files under the base name, or, when a file of that name is
// already there (a second report within the minute), the base name followed by "-2", "-3", ….
// The result holds `md`, `html` and `xlsx` (full paths; `xlsx` empty when there is none, also
// when the workbook failed) and `external`.
// Throws std::runtime_error when the folder, the Markdown or the HTML cannot be written.
Json generate(const ReportData& data, const std::filesystem::path& out_dir, bool external = false);

}  // namespace fennix::report
