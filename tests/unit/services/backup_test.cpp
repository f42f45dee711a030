// Backups: the daily archive (once a day, protected, pruned, copied to the desktop) and the
// archive downloaded by hand, which must hold what is still in the write-ahead log.
#include "services/backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "store/secure.h"
#include "store/sqlite.h"
#include "support/handler_harness.h"
#include "support/scoped_env.h"
#include "support/unzip.h"
#include "util/hash.h"
#include "util/timefmt.h"
#include "util/zip_writer.h"
#include "version.h"

namespace fennix::services {
using api::Answer;
using api::HandlerTest;
namespace {
namespace fs = std::filesystem;

// Gives each backup test its own folders, key file and model configuration below the temporary
// directory, with helpers to plant old archives and to turn an archive back into database bytes.
class BackupTest : public HandlerTest {
 protected:
  std::vector<std::string> archives() const {
    std::vector<std::string> names;
    // Lists every entry, not just the zip files, so a test that compares the whole list also
    // catches a snapshot or partial file left in the folder. Directory order is unspecified, hence
    // the sort.
    for (const auto& e : fs::directory_iterator(app_.backup_dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // An old archive whose modification time is `days` ago (negative: in the future).
  void old_archive(const std::string& stamp, double days) {
    fs::path p = app_.backup_dir / ("backup-" + stamp + ".zip");
    std::ofstream(p) << "old";
    // Half a day gives 43200 seconds; -3 days subtracts a negative number and lands 259200 seconds
    // ahead.
    auto when = std::chrono::system_clock::now() -
                std::chrono::seconds(static_cast<long long>(days * 86400));
    // Set after the temporary stream has closed, because writing the file would move its time back
    // to now. The file clock has its own epoch, so the system time is converted first.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
  }
  std::string today_archive() const { return "backup-" + timefmt::now("%Y%m%d") + ".zip"; }

  // The database as a restore must give it back: a fresh online copy of it.
  std::string database_now() const {
    fs::path copy = tmp_.path() / "reference.db";
    app_.store->backup_to(copy.string());
    return testing::read_file(copy);
  }
  // Does not create the "restored" folder itself, so the first call also requires restore_database
  // to make the parent directory. Later calls in the same test restore over the file that is
  // already there.
  std::string restored(const fs::path& archive) const {
    fs::path db = tmp_.path() / "restored" / "fennix.db";
    backup::restore_database(archive, db);
    return testing::read_file(db);
  }

  // These overrides are built after the HandlerTest part, which owns tmp_, and before the test
  // body runs. The key is thus kept in the temporary directory and not in the user's own folder.
  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (tmp_.path() / "key" / "secret.key").string()};
  testing::ScopedEnv llm_home_{"XDG_DATA_HOME", (tmp_.path() / "share").string()};
  // Must stay the path below the XDG_DATA_HOME set above, or the configuration a test writes would
  // not be the one that is backed up.
  fs::path llm_config_ = tmp_.path() / "share" / "Fennix" / "llm_config.json";
};

// Runs the daily backup twice: the first run must write and copy the archive, the second must
// return the same path and leave the file alone.
TEST_F(BackupTest, DailyArchiveIsProtectedWrittenOnceADayAndLeavesNoSnapshot) {
  std::ofstream(app_.report_dir / "r.html") << "<p>report</p>";
  fs::path desktop = tmp_.path() / "Desktop";
  fs::create_directories(desktop);

  std::string path = backup::auto_backup(*app_.store, app_.backup_folders(), desktop);
  EXPECT_EQ(fs::path(path).filename(), today_archive());
  auto parts = testing::unzip(path);
  EXPECT_EQ(parts.count("fennix.db"), 0u);
  // rfind with position 0 looks at the start only, so this is a prefix test. The next check makes
  // sure that no plain SQLite header follows the seal's mark.
  EXPECT_EQ(parts["fennix.db.enc"].rfind("TVSEAL2\n", 0), 0u);
  EXPECT_EQ(parts["fennix.db.enc"].find("SQLite format 3"), std::string::npos);
  // Compared as parsed JSON, so the order of the keys does not matter. The chunk size is 1 << 20,
  // which is 1048576 bytes.
  EXPECT_EQ(Json::parse(parts["backup_meta.json"]), Json({{"encrypted", true},
                                                          {"method", "AES-256-GCM"},
                                                          {"chunk_size", 1 << 20},
                                                          {"format", 2}}));
  EXPECT_EQ(parts["reports/r.html"], "<p>report</p>");
  // The archive is the sole entry, so the database snapshot and the sealed copy made on the way
  // are gone.
  EXPECT_EQ(archives(), std::vector<std::string>{today_archive()});
  EXPECT_TRUE(fs::exists(desktop / "Fennix-资料" / "backups" / today_archive()));

  auto written = fs::last_write_time(path);
  EXPECT_EQ(backup::auto_backup(*app_.store, app_.backup_folders(), desktop), path);
  // An unchanged modification time shows that the second call did not rewrite an equal archive.
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST_F(BackupTest, WithoutAUsableKeyTheArchiveHoldsThePlainDatabase) {
  // A key file below a regular file can never be created.
  std::ofstream(tmp_.path() / "blocker") << "x";
  // Hides the fixture's key_ until the end of this test. The path runs through a regular file, so
  // creating the folder fails whatever rights the test has.
  testing::ScopedEnv no_key("FENNIX_KEY_FILE", (tmp_.path() / "blocker" / "secret.key").string());
  auto parts =
      testing::unzip(backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt));
  EXPECT_EQ(parts["fennix.db"].rfind("SQLite format 3", 0), 0u);
  // The metadata must say that the database is plain, and it names neither a method nor a chunk
  // size.
  EXPECT_EQ(Json::parse(parts["backup_meta.json"]), Json({{"encrypted", false}, {"format", 2}}));
}

TEST_F(BackupTest, KeepsTheNewArchiveAndTheSevenNewestOld) {
  // The name and the age run against each other: 20240102 is 2 days old and 20240111 is 11.
  // Pruning by name would keep 05 to 11, pruning by modification time keeps 02 to 08.
  for (int i = 2; i <= 11; ++i) old_archive("202401" + fmt::format("{:02}", i), i);
  backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  std::vector<std::string> expected{
      "backup-20240102.zip", "backup-20240103.zip", "backup-20240104.zip", "backup-20240105.zip",
      "backup-20240106.zip", "backup-20240107.zip", "backup-20240108.zip", today_archive()};
  EXPECT_EQ(archives(), expected);
}

// Today's name alone must not count as today's backup: the planted file holds the text "old",
// which is no zip, so unzip can only find the metadata if the archive was written anew.
TEST_F(BackupTest, RegressionAnArchiveFromTheFutureNeitherStopsBackupsNorIsKeptOverTheNewOne) {
  old_archive(timefmt::now("%Y%m%d"), -3);  // today's name, dated three days ahead
  for (int i = 2; i <= 9; ++i) old_archive("202401" + fmt::format("{:02}", i), i);
  std::string path = backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  auto parts = testing::unzip(path);
  EXPECT_TRUE(parts.count("backup_meta.json"));  // rewritten, not the stale file
  EXPECT_TRUE(fs::exists(path));
  // Eight older archives were planted, 2 to 9 days old. Seven of them and the new one remain.
  EXPECT_EQ(archives().size(), 8u);
}

TEST_F(BackupTest, ManualArchiveHoldsAConsistentDatabaseWithTheLatestChange) {
  fs::create_directories(app_.export_dir / "sub");
  std::ofstream(app_.export_dir / "sub" / "pack.md") << "pack";
  // A link that was followed would bring a file from outside the reports folder into the download;
  // the check below expects no entry for it.
  fs::create_symlink("/etc/passwd", app_.report_dir / "link.txt");
  set({{"brand_name", "刚刚改的名字"}});
  fs::create_directories(llm_config_.parent_path());
  std::ofstream(llm_config_) << R"({"base":"http://127.0.0.1:9/v1"})";

  Answer a = call("GET", "/api/backup", {{"Sec-Fetch-Site", "same-origin"}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/zip");
  // Header values are kept to ASCII, so the name comes percent-encoded in the extended file name
  // form. The text searched for ends before the date, which changes daily.
  EXPECT_NE(a.header("Content-Disposition").find("UTF-8''Fennix%E5%A4%87%E4%BB%BD-"),
            std::string::npos);
  auto parts = testing::unzip_bytes(a.body);
  EXPECT_EQ(parts["exports/sub/pack.md"], "pack");
  EXPECT_EQ(parts["llm_config.json"], R"({"base":"http://127.0.0.1:9/v1"})");
  EXPECT_EQ(parts.count("reports/link.txt"), 0u);
  EXPECT_EQ(Json::parse(parts["backup.json"])["app"], APP_NAME);

  fs::path copy = tmp_.path() / "restored.db";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // SQLite opens it.
  std::ofstream(copy, std::ios::binary) << parts["fennix.db"];
  sqlite::Database db(copy.string());
  // SQLite answers with the single row "ok" when it finds no damage; a copy taken in the middle of
  // a write could fail here or miss the new name below.
  EXPECT_EQ(db.prepare("PRAGMA integrity_check").rows()[0]["integrity_check"], "ok");
  EXPECT_EQ(db.prepare("SELECT value FROM settings WHERE key = 'brand_name'").rows()[0]["value"],
            "刚刚改的名字");
  // The download is built from temporary files, and none of them may stay in the backup folder
  // after the answer.
  for (const auto& e : fs::directory_iterator(app_.backup_dir))
    ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(BackupTest, EveryKindOfArchiveRestoresToTheSameDatabase) {
  set({{"brand_name", "备份里的名字"}});
  // Taken after set(), since the comparisons below are byte for byte: a step that changed the
  // database after this line would make them fail.
  const std::string db = database_now();

  const std::string daily = backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  EXPECT_EQ(restored(daily), db) << "daily, sealed in chunks";

  // Archives of the earlier form sealed the Base64 text of the whole database in one value.
  fs::path old = tmp_.path() / "backup-old.zip";
  {
    ZipWriter out(old);
    // The earlier form has no chunks and its metadata has no format number, so restore_database
    // has to tell it from the current form without one.
    out.add("fennix.db.enc", secure::protect(hash::base64_encode(db)));
    out.add("backup_meta.json", R"({"encrypted":true,"method":"DPAPI"})");
    out.finish();
  }
  EXPECT_EQ(restored(old), db) << "daily, sealed whole";

  Answer manual = call("GET", "/api/backup", {{"Sec-Fetch-Site", "same-origin"}});
  ASSERT_EQ(manual.status, 200);
  fs::path downloaded = tmp_.path() / "manual.zip";
  std::ofstream(downloaded, std::ios::binary) << manual.body;
  EXPECT_EQ(restored(downloaded), db) << "manual";
  // Three restores went to the same path, and each has to replace the file without leaving a
  // temporary one beside it.
  for (const auto& e : fs::directory_iterator(tmp_.path() / "restored"))
    EXPECT_EQ(e.path().filename(), "fennix.db") << "left behind: " << e.path();
}

// Feeds restore_database one broken archive after another and checks two things for each: the
// message explains the cause, and the existing database is untouched.
TEST_F(BackupTest, ArchivesThatHoldNoUsableDatabaseAreRefusedInWords) {
  struct Case {
    const char* what;
    std::function<void(ZipWriter&)> fill;
    const char* error_starts;
  } cases[] = {
      {"a newer format",
       [](ZipWriter& out) {
         // The content is no valid seal either, yet the message must be about the format: the
         // version is judged before the database is opened.
         out.add("fennix.db.enc", "x");
         out.add("backup_meta.json", R"({"encrypted":true,"format":3})");
       },
       "这份备份来自更新版本的程序（格式 3）"},
      {"no database", [](ZipWriter& out) { out.add("backup.json", "{}"); },
       "这份压缩包里没有数据库"},
      {"a damaged seal",
       [](ZipWriter& out) {
         out.add("fennix.db.enc", "TVSEAL2\nnot really sealed at all");
         out.add("backup_meta.json", R"({"encrypted":true,"format":2})");
       },
       "这份备份的数据库打不开"},
      {"an old seal of another key", [](ZipWriter& out) { out.add("fennix.db.enc", "dpapi:AAAA"); },
       "这份备份的数据库打不开"},
      {"no database file", [](ZipWriter& out) { out.add("fennix.db", "plain text"); },
       "备份里的数据库已损坏"},
  };
  fs::path db = tmp_.path() / "restored" / "fennix.db";
  fs::create_directories(db.parent_path());
  // Not a database at all, just a marker text. It would change if a restore wrote to the target
  // before it had checked the new content.
  std::ofstream(db) << "the database before";
  for (const Case& c : cases) {
    fs::path archive = tmp_.path() / "bad.zip";
    ZipWriter out(archive);
    c.fill(out);
    // The writer lives until the end of the round, so finish() is what completes the archive
    // before it is read.
    out.finish();
    try {
      backup::restore_database(archive, db);
      ADD_FAILURE() << c.what << " restored";
    } catch (const std::runtime_error& e) {
      // Only the start is compared, so a message may go on with details of the failure.
      EXPECT_EQ(std::string(e.what()).rfind(c.error_starts, 0), 0u) << c.what << ": " << e.what();
    }
    EXPECT_EQ(testing::read_file(db), "the database before") << c.what;
  }
}

TEST_F(BackupTest, RegressionABackupOfADeletedDataFolderFailsAndWritesNothing) {
  fs::path moved = tmp_.path() / "moved";
  // Files that are already open stay usable after a rename, so the backup has to notice the
  // missing path itself instead of counting on a read error.
  fs::rename(app_.data_dir, moved);
  // Gives archives() a folder to list at the end, as directory_iterator throws on a missing one.
  fs::create_directories(app_.backup_dir);
  const std::string daily = backup::auto_backup(*app_.store, app_.backup_folders(), std::nullopt);
  // The daily backup does not throw: it returns a text that starts with "failed: ". The download
  // reports the same cause as status 500 with an error message.
  EXPECT_EQ(daily.rfind("failed: 没有找到数据库文件", 0), 0u) << daily;
  Answer manual = call("GET", "/api/backup", {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(manual.status, 500);
  EXPECT_EQ(manual.json()["error"].get<std::string>().rfind("备份失败: 没有找到数据库文件", 0), 0u)
      << manual.body;
  EXPECT_EQ(archives(), std::vector<std::string>{});
}

TEST_F(BackupTest, LeftoversOfABackupKilledMidwayAreRemoved) {
  const std::vector<std::string> leftovers = {".snapshot-20260101-ab.db", ".download-x.db",
                                              ".download-x.zip", ".sealed-y.enc",
                                              "backup-20260101.zip.Xy12Ab"};
  // Plants each kind of temporary file with the given age, beside a finished archive that must
  // survive. One leftover has that archive's full name plus a suffix, so matching by prefix alone
  // would delete too much.
  auto plant = [&](double hours_ago) {
    for (const std::string& name : leftovers) {
      fs::path p = app_.backup_dir / name;
      std::ofstream(p) << "SQLite format 3";
      auto when = std::chrono::system_clock::now() -
                  std::chrono::seconds(static_cast<long long>(hours_ago * 3600));
      fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
    }
    old_archive("20260101", 1);
  };
  plant(0.1);
  backup::remove_leftovers(app_.backup_folders(), false);  // another process may be backing up
  // At 0.1 hours, six minutes, nothing may go: five leftovers and one archive are still there. At
  // two hours the same call removes all five.
  EXPECT_EQ(archives().size(), leftovers.size() + 1);
  plant(2);
  backup::remove_leftovers(app_.backup_folders(), false);
  EXPECT_EQ(archives(), std::vector<std::string>{"backup-20260101.zip"});
  plant(0.1);
  // With true the age does not count, and the files of six minutes ago go as well.
  backup::remove_leftovers(app_.backup_folders(), true);
  EXPECT_EQ(archives(), std::vector<std::string>{"backup-20260101.zip"});
}

}  // namespace
}  // namespace fennix::services
