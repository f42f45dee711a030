/*
 * Fills a ScanJob from a keyword list: "a" and "b" become "a, b" in mode "keyword"; an empty list
 * selects "auto".
 */
#include "scan/interest_scan.h"

#include "collect/collectors.h"
#include "util/text.h"

namespace fennix::scan {

ScanJob interest_job(const std::vector<std::string>& keywords) {
  ScanJob job;
  job.sources = collectors::default_source_ids();
  job.limit = kInterestScanLimit;
  job.keywords = text::join(keywords, ", ");
  job.window = "auto";
  job.mode = keywords.empty() ? "auto" : "keyword";
  return job;
}

}  // namespace fennix::scan
