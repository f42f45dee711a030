// The automatic scans: the one at start waits for the first finished scan and for 6 hours since
// the last one, then scans the default sources with the interest keywords; the refresh loop's
// scans with the domain template's keywords.
#include <gtest/gtest.h>

#include "analysis/templates.h"
#include "app/refresh_steps.h"
#include "collect/collectors.h"
#include "scan/scan_manager.h"
#include "support/handler_harness.h"
#include "unit/scan/fake_sources.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::app {
using api::HandlerTest;
namespace {

// Swaps the application's scan manager for one whose collectors are fakes and whose web search
// finds nothing, so the tests can see which sources a scan calls, with which limit and keywords.
// Each test sets up scan records and settings, asks for a scan, and reads the status and recorded
// calls once the scan has ended.
class AutoScanTest : public HandlerTest {
 protected:
  AutoScanTest() {
    ScanHooks hooks;
    hooks.collect = sources_.hook();
    hooks.search = [](std::string_view, int) { return std::vector<websearch::SearchResult>{}; };
    ScanLimits limits;
    limits.source_pause = 0;
    // The old manager goes before its successor is built; assignment alone would construct the new
    // one while the old still existed over the same store.
    app_.scan.reset();
    app_.scan = std::make_unique<ScanManager>(*app_.store, "", hooks, limits);
  }
  // Members of this class are destroyed before those of the base, so the manager must go here,
  // while sources_, which supplied its collect hook, still exists.
  ~AutoScanTest() override { app_.scan.reset(); }

  void finished_scan() {
    app_.store->add_scan("0000aaaa", {"hn"});
    app_.store->finish_scan("0000aaaa", 0, {});
  }
  void last_scan_hours_ago(double hours) {
    // Measured from the manual clock: 7 hours stores the local time 25200 seconds back. Call it
    // after finished_scan, so that this time is the one that stands.
    app_.store->set_settings(
        {{"last_scan", timefmt::local(clock_.now() - static_cast<std::time_t>(hours * 3600))}});
  }

  testing::ManualClock clock_;
  testing::FakeSources sources_;
};

TEST_F(AutoScanTest, FreshInstallationWaitsForItsFirstManualScan) {
  EXPECT_FALSE(app_.maybe_auto_scan());
  EXPECT_TRUE(sources_.calls().empty());
}

TEST_F(AutoScanTest, StartsOnlySixHoursAfterTheLastScan) {
  finished_scan();
  last_scan_hours_ago(5);
  EXPECT_FALSE(app_.maybe_auto_scan());
  last_scan_hours_ago(7);
  app_.store->set_settings({{"interests", "ecommerce"}, {"intel_extra", "发票"}});
  ASSERT_TRUE(app_.maybe_auto_scan());
  // The scan runs in the background; reading the calls before it ends could compare a partial
  // list.
  ASSERT_TRUE(testing::eventually([&] { return !app_.scan->status()["running"].get<bool>(); }));

  std::vector<std::string> defaults;
  for (const auto& s : collectors::SOURCES)
    if (s.on_by_default) defaults.emplace_back(s.id);
  std::vector<std::string> called;
  for (const auto& c : sources_.calls()) called.push_back(c.id);
  // Comparing whole vectors also checks the order and that no source is called twice.
  EXPECT_EQ(called, defaults);
  Json status = app_.scan->status();
  EXPECT_EQ(status["mode"], "keyword");
  EXPECT_NE(status["keywords"].get<std::string>().find("发票"), std::string::npos);
  EXPECT_EQ(sources_.calls().at(0).limit, 30);
}

TEST_F(AutoScanTest, SwitchedOffOrUnreadableLastScan) {
  finished_scan();
  last_scan_hours_ago(7);
  app_.store->set_settings({{"auto_scan", "0"}});
  EXPECT_FALSE(app_.maybe_auto_scan());
  // The switch goes back on in the same call, otherwise it would still block the scan and hide how
  // the unreadable time is treated.
  app_.store->set_settings({{"auto_scan", "1"}, {"last_scan", "not a time"}});
  EXPECT_TRUE(app_.maybe_auto_scan());  // an unreadable time counts as old
}

TEST_F(AutoScanTest, TheRefreshLoopScansWithTheTemplateKeywordsOnlyWhenDue) {
  EXPECT_FALSE(start_refresh_scan(app_));    // no scan yet
  app_.store->add_scan("0000aaaa", {"hn"});  // any scan counts, finished or not
  EXPECT_FALSE(start_refresh_scan(app_));    // the last one is recent
  // Seven hours is past the wait, so the switch is the one thing left holding the scan back;
  // turning it on below is enough to start it.
  app_.store->set_settings({{"last_scan", timefmt::local(clock_.now() - 7 * 3600)},
                            {"fennix_template", "ecommerce"},
                            {"auto_scan", "0"}});
  EXPECT_FALSE(start_refresh_scan(app_));
  app_.store->set_settings({{"auto_scan", "1"}});
  ASSERT_TRUE(start_refresh_scan(app_));
  ASSERT_TRUE(testing::eventually([&] { return !app_.scan->status()["running"].get<bool>(); }));
  Json status = app_.scan->status();
  EXPECT_EQ(status["keywords"], text::join(templates::keywords("ecommerce"), ", "));
  EXPECT_EQ(sources_.calls().at(0).limit, 25);
}

}  // namespace
}  // namespace fennix::app
