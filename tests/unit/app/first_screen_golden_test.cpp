// The first screen and the reports over the shipped seed plus the recorded batch library are
// exactly the recorded ones (folders, the LAN address and the machine-dependent parts aside).
#include <gtest/gtest.h>

#include <regex>

#include "support/golden.h"
#include "support/handler_harness.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::app {
using api::Answer;
using api::HandlerTest;
namespace {

namespace fs = std::filesystem;

class FixedClock : public Clock {
 public:
  FixedClock() { set_clock(this); }
  ~FixedClock() override { set_clock(nullptr); }
  std::time_t now() const override { return *timefmt::parse_local("2026-10-19 08:15:00"); }
};

// The clock is installed before the application is built, so every stored time is fixed.
struct ClockFirst {
  FixedClock clock_;
};

class FirstScreenGoldenTest : public ClockFirst, public HandlerTest {
 protected:
  FirstScreenGoldenTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed") {
    Json library = *json::read_file(std::string(FENNIX_TEST_DATA) +
                                    "/golden/expected/batch/signals/signals.json");
    Json first = Json::array(), latest = Json::array();
    for (size_t i = 0; i < library["signals"].size(); ++i)
      (i % 4 ? first : latest).push_back(library["signals"][i]);
    app_.store->add_signals(first);
    app_.store->add_scan("scan-1", {"hn", "appstore"}, "keyword", "invoice");
    app_.store->add_signals(latest, "scan-1");
    app_.store->finish_scan("scan-1", static_cast<int>(latest.size()), {"HN「x」失败: boom"},
                            "结论");
  }

  // Folders of this run and the machine's LAN address made neutral.
  std::string neutral(std::string text) const {
    text = text::replace_all(text, tmp_.str(), "<tmp>");
    return std::regex_replace(text, std::regex(R"("ip":"[^"]*","port":(\d+),"url":"http://[^"]*")"),
                              R"("ip":"<ip>","port":$1,"url":"<url>")");
  }
};

TEST_F(FirstScreenGoldenTest, BootstrapAndReportsMatchTheRecordedOnes) {
  Answer boot = call("GET", "/api/bootstrap");
  ASSERT_EQ(boot.status, 200);
  testing::expect_golden("first_screen/bootstrap.json", neutral(boot.body));

  Json files = app_.make_report();
  testing::expect_golden("first_screen/report.md", testing::read_file(json::str(files, "md")));
  testing::expect_golden("first_screen/report.html", testing::read_file(json::str(files, "html")));
  Json external = app_.make_report(true);
  testing::expect_golden("first_screen/report-external.md",
                         testing::read_file(json::str(external, "md")));
  testing::expect_golden("first_screen/report-external.html",
                         testing::read_file(json::str(external, "html")));
}

}  // namespace
}  // namespace fennix::app
