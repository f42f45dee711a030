// The report a scan writes lists what the scan found and the best of the library, whatever the
// library holds; the report the user asks for lists every signal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/golden.h"
#include "support/handler_harness.h"

namespace fennix::app {
namespace {

// Builds signals with consecutive ids whose scores fall by one and start again every 50: a score
// of 90 gives 90 down to 41, then 90 again. The trailing slash in the address ends the id, so a
// search for "lib-35/" cannot match "lib-350/".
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
  // 300 more than the report's limit, so the signal 50 places past the limit exists and belongs to
  // the library.
  const int library = static_cast<int>(FennixApp::kScanReportTop) + 300;
  app_.store->add_signals(numbered("lib-", 0, library, 90));
  app_.store->add_scan("scan-1", {"hn"});
  // These score 5, 4 and 3, below the library's lowest of 41, so they can reach the report only
  // because the scan found them.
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

  // The same link is present in the default report, which shows that the scan report left it out
  // because of its limit.
  const std::string full = testing::read_file(json::str(app_.make_report(), "md"));
  EXPECT_NE(full.find(past_the_top), std::string::npos);
}

class ReportLeftoversTest : public api::HandlerTest {
 protected:
  void plant(const std::filesystem::path& file, double hours_ago) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "# 半";
    // File times follow the system clock, so ages are counted from real time: 0.1 hours is 360
    // seconds.
    auto when = std::chrono::system_clock::now() -
                std::chrono::seconds(static_cast<long long>(hours_ago * 3600));
    // Has to follow the write, which sets the time to now. The stream above is a temporary and
    // already closed, so no late flush can reset it.
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
};

TEST_F(ReportLeftoversTest, TheTemporaryFilesOfAReportCutShortAreRemovedAtTheNextStart) {
  const auto visitor = app_.data_dir / "visitors" / std::string(32, 'a');
  struct Case {
    std::filesystem::path file;
    double hours_ago;
    bool site_removes;  // a site spares what a desktop on the same folder may be writing
    bool desktop_removes;
  };
  // The first five rows are leftovers, the second of them too fresh for a site to touch. The last
  // three must survive both starts: a finished report, a .tmp name without a report extension, and
  // a suffix of one character where the others have six.
  const Case cases[] = {
      {app_.report_dir / "Tolvane报告-20260101-1200.md.tmp-a1B2c3", 2, true, true},
      {app_.report_dir / "Tolvane报告-20260101-1200.html.tmp-Zz9Yy8", 0.1, false, true},
      {app_.report_dir / "Tolvane报告-20260101-1200.xlsx.tmp", 2, true, true},
      {app_.export_dir / "发布包.md.tmp-q1w2e3", 2, true, true},
      {visitor / "关注报告-20260101-1200.html.tmp-r4t5y6", 2, true, true},
      {app_.report_dir / "Tolvane报告-20260101-1200.md", 2, false, false},
      {app_.report_dir / "notes.tmp", 2, false, false},
      {visitor / "关注报告.md.tmp-1", 2, false, false},
  };
  for (const Case& c : cases) plant(c.file, c.hours_ago);
  // Constructing the application does the removal. The site goes first because it spares the fresh
  // file; after a desktop start there would be nothing left to show that.
  FennixApp site(app_.data_dir, tmp_.path() / "static", tmp_.path() / "seed", true);
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(c.file), !c.site_removes) << "site: " << c.file;
  FennixApp desktop(app_.data_dir, tmp_.path() / "static", tmp_.path() / "seed", false);
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(c.file), !c.desktop_removes) << "desktop: " << c.file;
}

}  // namespace
}  // namespace fennix::app
