// Backups: the daily archive (once a day, protected, pruned, copied to the desktop) and the
// archive downloaded by hand, which must hold what is still in the write-ahead log.
#include "services/backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "store/sqlite.h"
#include "support/handler_harness.h"
#include "support/scoped_env.h"
#include "support/unzip.h"
#include "util/timefmt.h"
#include "version.h"

namespace fennix::services {
using api::Answer;
using api::HandlerTest;
namespace {
namespace fs = std::filesystem;

class BackupTest : public HandlerTest {
 protected:
  std::vector<std::string> archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_.backup_dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // An old archive whose modification time is `days` ago (negative: in the future).
  void old_archive(const std::string& stamp, double days) {
    fs::path p = app_.backup_dir / ("backup-" + stamp + ".zip");
    std::ofstream(p) << "old";
    auto when = std::chrono::system_clock::now() -
                std::chrono::seconds(static_cast<long long>(days * 86400));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
  }
  std::string today_archive() const { return "backup-" + timefmt::now("%Y%m%d") + ".zip"; }

  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (tmp_.path() / "key" / "secret.key").string()};
};

TEST_F(BackupTest, DailyArchiveIsProtectedWrittenOnceADayAndLeavesNoSnapshot) {
  std::ofstream(app_.report_dir / "r.html") << "<p>report</p>";
  fs::path desktop = tmp_.path() / "Desktop";
  fs::create_directories(desktop);

  std::string path = backup::auto_backup(*app_.store, app_.backup_folders(), desktop);
  EXPECT_EQ(fs::path(path).filename(), today_archive());
  auto parts = testing::unzip(path);
  EXPECT_EQ(parts.count("fennix.db"), 0u);
  EXPECT_EQ(parts["fennix.db.enc"].rfind("dpapi:", 0), 0u);
  EXPECT_EQ(Json::parse(parts["backup_meta.json"]),
            Json({{"encrypted", true}, {"method", "DPAPI"}}));
  EXPECT_EQ(parts["reports/r.html"], "<p>report</p>");
  EXPECT_EQ(archives(), std::vector<std::string>{today_archive()});
  EXPECT_TRUE(fs::exists(desktop / "Fennix-资料" / "backups" / today_archive()));

  auto written = fs::last_write_time(path);
  EXPECT_EQ(backup::auto_backup(*app_.store, app_.backup_folders(), desktop), path);
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST_F(BackupTest, WithoutAUsableKeyTheArchiveHoldsThePlainDatabase) {
  // A key file below a regular file can never be created.
  std::ofstream(tmp_.path() / "blocker") << "x";
  testing::ScopedEnv no_key("FENNIX_KEY_FILE", (tmp_.path() / "blocker" / "secret.key").string());
  auto parts =
      testing::unzip(backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt));
  EXPECT_EQ(parts["fennix.db"].rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(Json::parse(parts["backup_meta.json"]), Json({{"encrypted", false}}));
}

TEST_F(BackupTest, KeepsTheNewArchiveAndTheSevenNewestOld) {
  for (int i = 2; i <= 11; ++i) old_archive("202401" + fmt::format("{:02}", i), i);
  backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  std::vector<std::string> expected{
      "backup-20240102.zip", "backup-20240103.zip", "backup-20240104.zip", "backup-20240105.zip",
      "backup-20240106.zip", "backup-20240107.zip", "backup-20240108.zip", today_archive()};
  EXPECT_EQ(archives(), expected);
}

TEST_F(BackupTest, RegressionAnArchiveFromTheFutureNeitherStopsBackupsNorIsKeptOverTheNewOne) {
  old_archive(timefmt::now("%Y%m%d"), -3);  // today's name, dated three days ahead
  for (int i = 2; i <= 9; ++i) old_archive("202401" + fmt::format("{:02}", i), i);
  std::string path = backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  auto parts = testing::unzip(path);
  EXPECT_TRUE(parts.count("backup_meta.json"));  // rewritten, not the stale file
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(archives().size(), 8u);
}

TEST_F(BackupTest, ManualArchiveHoldsAConsistentDatabaseWithTheLatestChange) {
  fs::create_directories(app_.export_dir / "sub");
  std::ofstream(app_.export_dir / "sub" / "pack.md") << "pack";
  fs::create_symlink("/etc/passwd", app_.report_dir / "link.txt");
  set({{"brand_name", "刚刚改的名字"}});

  Answer a = call("GET", "/api/backup");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/zip");
  EXPECT_NE(a.header("Content-Disposition").find("UTF-8''Fennix%E5%A4%87%E4%BB%BD-"),
            std::string::npos);
  auto parts = testing::unzip_bytes(a.body);
  EXPECT_EQ(parts["exports/sub/pack.md"], "pack");
  EXPECT_EQ(parts.count("reports/link.txt"), 0u);
  EXPECT_EQ(Json::parse(parts["backup.json"])["app"], APP_NAME);

  fs::path copy = tmp_.path() / "restored.db";
  std::ofstream(copy, std::ios::binary) << parts["fennix.db"];
  sqlite::Database db(copy.string());
  EXPECT_EQ(db.prepare("PRAGMA integrity_check").rows()[0]["integrity_check"], "ok");
  EXPECT_EQ(db.prepare("SELECT value FROM settings WHERE key = 'brand_name'").rows()[0]["value"],
            "刚刚改的名字");
  for (const auto& e : fs::directory_iterator(app_.backup_dir))
    ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace fennix::services
