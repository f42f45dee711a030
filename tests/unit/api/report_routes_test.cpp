// Reports asked for through the API: every request gets its own files and one listed row, also
// when many arrive at once within the same minute.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/handler_harness.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

class ReportRoutesTest : public HandlerTest {};

TEST_F(ReportRoutesTest, FortyConcurrentReportsGetFortyDistinctFilesAndRows) {
  constexpr int kReports = 40;
  std::vector<Json> answers(kReports);
  std::vector<std::thread> clients;
  for (int i = 0; i < kReports; ++i)
    clients.emplace_back([&, i] { answers[i] = call("POST", "/api/report", {}, "{}").json(); });
  for (auto& t : clients) t.join();

  std::set<std::string> names;
  for (const Json& a : answers) {
    ASSERT_EQ(a["ok"], true) << a.dump();
    for (const char* format : {"md", "html", "xlsx"})
      EXPECT_TRUE(fs::is_regular_file(a["files"][format]["path"].get<std::string>())) << format;
    names.insert(a["files"]["html"]["name"].get<std::string>());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kReports));

  Json rows = app_.store->reports(100);
  std::set<std::string> listed;
  for (const Json& r : rows) listed.insert(r["name"].get<std::string>());
  EXPECT_EQ(rows.size(), static_cast<size_t>(kReports));
  EXPECT_EQ(listed, names);
  size_t files = std::distance(fs::directory_iterator(app_.report_dir), fs::directory_iterator());
  EXPECT_EQ(files, 3u * kReports);
}

}  // namespace
}  // namespace fennix::api
