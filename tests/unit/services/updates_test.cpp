// Updates: the version rule, the manifest check, the verified download over HTTPS and the
// installation that replaces the executable.
#include "services/updates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_upstream.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "version.h"

namespace fennix::updates {
namespace {
namespace fs = std::filesystem;
using testing::FakeUpstream;

// These tests run the updater from choosing a version to replacing the program. The manifest tests
// point FENNIX_UPDATE_URL at a local server, so check and download read the version, address and
// digest that serve_manifest published. Check, download and install share one folder: download
// leaves the package there under kUpdateFile, check reports it as waiting, and install compares it
// with the digest in kDigestFile before the executable is touched.
TEST(UpdateVersions, ComparedNumberByNumber) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  } cases[] = {{"4.58.10", "4.58.3", true},  {"4.58.3", "4.58.3", false}, {"4.6", "4.58.3", false},
               {"4.58.3.1", "4.58.3", true}, {"5", "4.58.3", true},       {"", "4.58.3", false},
               {"4.58", "4.58.3", false}};
  for (const auto& c : cases) EXPECT_EQ(newer(c.latest, c.current), c.newer) << c.latest;
}

// Members are built in declaration order, and two initialisers depend on it: url_ needs the base
// address of manifest_, and update_dir_ needs the folder of tmp_. Keep those two ahead of their
// users.
class UpdateTest : public ::testing::Test {
 protected:
  void serve_manifest(const std::string& url, const std::string& sha) {
    manifest_.on("GET", "/api/latest.json",
                 FakeUpstream::json(
                     {{"version", "9.0.0"}, {"url", url}, {"sha256", sha}, {"notes", "新版本"}}));
  }

  testing::TempDir tmp_;
  FakeUpstream manifest_;
  FakeUpstream files_{FakeUpstream::Scheme::kHttps};
  testing::ScopedEnv url_{"FENNIX_UPDATE_URL", manifest_.base() + "/api/latest.json"};
  // The package comes from files_ over HTTPS, so the client is pointed at the CA file that goes
  // with the fake server.
  testing::ScopedEnv ca_{"FENNIX_CA_FILE", FakeUpstream::tls_ca_file()};
  fs::path update_dir_ = tmp_.path() / "update";
  const std::string program_ = "#!/bin/sh\nexit 0\n";
};

TEST_F(UpdateTest, CheckReadsTheManifest) {
  serve_manifest("https://example.com/tolvane", "");
  Json out = check(update_dir_);
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["configured"], true);
  EXPECT_EQ(out["current"], VERSION);
  EXPECT_EQ(out["latest"], "9.0.0");
  EXPECT_EQ(out["notes"], "新版本");
  EXPECT_EQ(out["newer"], true);
}

TEST_F(UpdateTest, CheckWithoutASourceOrOverPlainHttpToAnotherHost) {
  {
    // A value of blanks counts as no source at all. The inner block ends this override before the
    // next one sets the same variable.
    testing::ScopedEnv none("FENNIX_UPDATE_URL", "  ");
    Json out = check(update_dir_);
    EXPECT_EQ(out["configured"], false);
    EXPECT_EQ(out["message"],
              "未配置更新源；可把新版本 exe 放到数据目录 update 文件夹后点“安装本地更新”。");
  }
  // Plain http to another host is refused because of its address, and the error repeats that
  // address so the user can see which setting to change.
  testing::ScopedEnv plain("FENNIX_UPDATE_URL", "http://updates.example.com/api/latest.json");
  Json out = check(update_dir_);
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["error"],
            "检查更新失败：更新源必须是 https 地址：http://updates.example.com/api/latest.json");
}

TEST_F(UpdateTest, DownloadKeepsOnlyAFileWhoseDigestMatches) {
  files_.on("GET", "/tolvane", FakeUpstream::text(program_, "application/octet-stream"));
  // The first case carries the correct digest, so its http address alone must cause the refusal,
  // even on the local machine. The other two use a valid address and fail on the digest: one is
  // missing, one is wrong.
  struct Case {
    std::string url;
    std::string sha;
    std::string error;
  } refusals[] = {
      {"http://127.0.0.1:9/tolvane", hash::sha256_hex(program_), "更新地址无效"},
      {files_.base() + "/tolvane", "", "更新包 SHA-256 不匹配"},
      {files_.base() + "/tolvane", std::string(64, '0'), "更新包 SHA-256 不匹配"},
  };
  for (const auto& c : refusals) {
    serve_manifest(c.url, c.sha);
    Json out = download(update_dir_);
    EXPECT_EQ(out["error"], c.error) << c.url;
    // The folder need not exist after a refusal, and fs::is_empty throws on a missing path, hence
    // the test first. If it does exist, no partial or rejected download may remain in it.
    if (fs::exists(update_dir_)) {
      EXPECT_TRUE(fs::is_empty(update_dir_)) << c.sha;
    }
  }

  std::string upper = hash::sha256_hex(program_);
  // toupper is defined for unsigned char values and EOF, so a plain char, which may be negative,
  // is cast first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve_manifest(files_.base() + "/tolvane", " " + upper + " ");  // any case, trimmed
  Json out = download(update_dir_);
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["bytes"], program_.size());
  EXPECT_EQ(out["message"], "更新已下载，点“安装本地更新”");
  EXPECT_EQ(testing::read_file(update_dir_ / kUpdateFile), program_);
}

TEST_F(UpdateTest, EveryCheckSaysWhetherAnUpdateWaits) {
  serve_manifest("https://example.com/tolvane", "");
  EXPECT_EQ(check(update_dir_)["waiting"], false);
  fs::create_directories(update_dir_);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before check
  // looks for the file.
  std::ofstream(update_dir_ / kUpdateFile) << program_;
  EXPECT_EQ(check(update_dir_)["waiting"], true);
  // Also when the update source cannot be reached: the file on disk can still be installed.
  testing::ScopedEnv plain("FENNIX_UPDATE_URL", "http://updates.example.com/api/latest.json");
  Json out = check(update_dir_);
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["waiting"], true);
}

TEST_F(UpdateTest, InstallReplacesTheExecutableAndKeepsTheOldOne) {
  fs::path exe = tmp_.path() / "bin" / "tolvane";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "old program";
  Target target{exe, true, false};

  Json none = install(update_dir_, target);
  EXPECT_EQ(none["error"], "未找到更新文件：" + (update_dir_ / kUpdateFile).string());

  fs::create_directories(update_dir_);
  std::ofstream(update_dir_ / kUpdateFile) << program_;
  // A package with no digest file beside it gets a different refusal from a damaged one: it asks
  // for confirmation on the settings page instead of a new download.
  EXPECT_EQ(install(update_dir_, target)["error"],
            "这个更新文件不是本程序下载的：请在本机的设置页点“安装本地更新”确认安装");
  std::ofstream(update_dir_ / kDigestFile) << std::string(64, 'a');
  EXPECT_EQ(
      install(update_dir_, target)["error"],
      "更新文件与下载时的 SHA-256 不一致，请重新下载：" + (update_dir_ / kUpdateFile).string());
  // None of the refusals so far may have changed the installed program.
  EXPECT_EQ(testing::read_file(exe), "old program");

  Target source_run{exe, false, true};
  EXPECT_EQ(install(update_dir_, source_run)["ok"], false);

  // Opening the stream truncates the file, so the 64 letters written earlier are replaced by the
  // true digest, not extended.
  std::ofstream(update_dir_ / kDigestFile) << hash::sha256_hex(program_);
  Json out = install(update_dir_, target);
  EXPECT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["message"], "已开始安装更新，软件会重启");
  EXPECT_EQ(testing::read_file(exe), program_);
  // The previous program stays beside the new one, under its own name plus ".old".
  EXPECT_EQ(testing::read_file(tmp_.path() / "bin" / "tolvane.old"), "old program");
  EXPECT_FALSE(fs::exists(update_dir_ / kUpdateFile));
}

}  // namespace
}  // namespace fennix::updates
