// The workbook of the internal report: the opportunity tracker with its ranking, score details,
// signal library, evidence and competitors, dropped directions, a help sheet and, when the
// latest scan brought any, its signals and new candidates. Safe from any thread as long as no
// two calls write the same path.
#pragma once

#include <string>

#include "report/report_data.h"

namespace fennix::report {

// Writes the workbook to `path`, replacing any file there. Throws std::runtime_error when it
// cannot be written.
void build_xlsx(const ReportData& data, const std::string& path);

}  // namespace fennix::report
