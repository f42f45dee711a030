// The report a scan writes lists what the scan found and the best of the library, whatever the
// library holds; the report the user asks for lists every signal.
#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"
#include "support/handler_harness.h"

namespace fennix::app {
namespace {

Json numbered(const std::string& prefix, int from, int count, int score) {
  Json out = Json::array();
  for (int i = from; i < from + count; ++i) {
    const std::string id = prefix + std::to_string(i);
    out.push_back({{"id", id},
                   {"source", "hn"},
                   {"url", "https://example.com/" + id + "/"},
                   {"title", "标题 " + id},
                   {"date", "2026-10-01"},
                   {"signal_score", score - i % 50}});
  }
  return out;
}

class ScanReportTest : public api::HandlerTest {};

TEST_F(ScanReportTest, AScanReportListsTheScansSignalsAndTheBestOfTheLibrary) {
  const int library = static_cast<int>(FennixApp::kScanReportTop) + 300;
  app_.store->add_signals(numbered("lib-", 0, library, 90));
  app_.store->add_scan("scan-1", {"hn"});
  app_.store->add_signals(numbered("new-", 0, 3, 5), "scan-1");
  app_.store->finish_scan("scan-1", 3, {});

  const std::string scan_report = testing::read_file(
      json::str(app_.make_report(false, FennixApp::ReportScope::latest_scan), "md"));
  // Each signal's link names it in the report's signal library.
  auto link = [](const Json& sig) { return json::str(sig, "url"); };
  const std::string best = link(app_.store->signals()[0]);
  const std::string past_the_top = link(app_.store->signals()[FennixApp::kScanReportTop + 50]);
  EXPECT_NE(scan_report.find(best), std::string::npos);
  EXPECT_NE(scan_report.find("https://example.com/new-2/"), std::string::npos);
  EXPECT_EQ(scan_report.find(past_the_top), std::string::npos) << past_the_top;

  const std::string full = testing::read_file(json::str(app_.make_report(), "md"));
  EXPECT_NE(full.find(past_the_top), std::string::npos);
}

}  // namespace
}  // namespace fennix::app
