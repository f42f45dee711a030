// The installed program started for real: ping, instance file, banner, shutdown, a second
// start handing over to the first, a crashed first instance, a busy port and log rotation.
#include "start/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

// Each test launches the installed executable as its own process and judges it from outside, by
// HTTP answers, exit codes, terminal text and the files it leaves. SetUp gives every test a
// private installation and data directory, so instance files and logs are never shared between
// tests, while several starts inside one test share them on purpose. A test that needs the server
// waits for the start banner, in app.log or on the terminal, before it sends requests. The exit
// code is awaited before checks on what shutdown wrote or removed.
class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = make_installed_layout(FENNIX_EXE, tmp_.path() / "inst");
    data_ = tmp_.path() / "data";
    env_ = private_env(tmp_.path());
    env_["FENNIX_DATA"] = data_.string();
  }

  std::unique_ptr<Program> start(std::vector<std::string> args,
                                 Program::Output output = Program::Output::kFile) {
    // Appended after the caller's arguments, so the command line logged for start({"--init-only"})
    // reads "--init-only --no-browser", the order the rotation test looks for.
    args.push_back("--no-browser");
    return std::make_unique<Program>(exe_, args, tmp_.path(), env_, output);
  }
  std::string banner(const std::string& url) const {
    // Compared byte for byte, so the url must already end in a slash. The version is spelled out
    // here and again in the ping test, and both must change together.
    return "\n  Tolvane v4.58.3 已启动：" + url + "\n  数据目录：" + data_.string() +
           "\n  关闭本窗口或点页面右上角「退出」即可结束。\n";
  }
  // A packaged run prints into app.log of its data directory.
  std::string log() const { return read_file(data_ / "app.log"); }
  bool wait_for_log(const std::string& text, double seconds = 20) const {
    // One look every 20 ms: the default 20 seconds gives 1000 tries, plus the time spent reading
    // the file. The whole log is searched each time, so text left by an earlier start in the same
    // data directory also matches.
    for (int i = 0; i < seconds * 50; ++i) {
      if (log().find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }
  Json instance_file() const {
    // When the file yields no value this is a null Json, so looking up a pid in it gives a failed
    // comparison rather than access to an empty optional.
    return json::read_file((data_ / "instance.json").string()).value_or(Json());
  }

  TempDir tmp_;
  fs::path exe_, data_;
  // Handed to the program when start() is called, so a test that needs another variable must set
  // it before that.
  std::map<std::string, std::string> env_;
};

TEST_F(InstalledProgram, ServesPingWritesInstanceFileAndExitsOnShutdown) {
  int port = free_port();
  auto program = start({"--port", std::to_string(port)});
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(wait_for_log("已启动")) << log() << program->output();

  httplib::Client client("127.0.0.1", port);
  auto ping = client.Get("/api/ping");
  ASSERT_TRUE(ping);
  Json answer = Json::parse(ping->body);
  // The whole object is compared, so an added field fails the test just as a changed one does.
  EXPECT_EQ(answer, Json::parse(R"({"ok":true,"name":"Tolvane","version":"4.58.3","site":false})"));

  Json info = instance_file();
  EXPECT_EQ(info["port"], port);
  EXPECT_EQ(info["pid"], program->pid());
  EXPECT_TRUE(std::regex_match(info["started_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_NE(log().find(banner(url)), std::string::npos) << log();

  auto bye = client.Post("/api/shutdown");
  ASSERT_TRUE(bye);
  EXPECT_EQ(Json::parse(bye->body), Json::parse(R"({"ok":true})"));
  // The process must be gone before the next checks, since the farewell line and the removal of
  // the instance file belong to its shutdown.
  EXPECT_EQ(program->wait(10), 0);
  EXPECT_NE(log().find("已退出。"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ / "instance.json"));
  EXPECT_EQ(program->output(), "");  // no terminal: the log is the only output
}

TEST_F(InstalledProgram, HelpPrintsTheUsageAndStartsNothing) {
  auto program = start({"--help"}, Program::Output::kTerminal);
  EXPECT_EQ(program->wait(10), 0);
  EXPECT_NE(program->output().find("用法：tolvane [选项]"), std::string::npos) << program->output();
  EXPECT_NE(program->output().find("--site"), std::string::npos);
  // Neither an instance file nor a database may appear: the usage text has to end the run before
  // data is touched.
  EXPECT_FALSE(fs::exists(data_ / "instance.json"));
  EXPECT_FALSE(fs::exists(data_ / "fennix.db"));
}

// Another local account can read neither the database nor the reports: a data folder left
// open by an older version is closed at start, and what the program writes is the user's alone.
TEST_F(InstalledProgram, TheDataFolderAndItsFilesAreTheUsersAlone) {
  fs::create_directories(data_);
  // The mode given by create_directories depends on the umask, so it is replaced outright to make
  // the folder open to everyone before the start.
  fs::permissions(data_, fs::perms::all, fs::perm_options::replace);
  int port = free_port();
  auto program = start({"--port", std::to_string(port)});
  ASSERT_TRUE(wait_for_log("已启动")) << log() << program->output();
  httplib::Client client("127.0.0.1", port);
  // Makes the program write report files, which the loop over the reports folder needs.
  ASSERT_TRUE(client.Post("/api/report", "{}", "application/json"));
  // The mask keeps the nine rwx bits and drops set-id and sticky bits, so the result can be
  // compared directly with 0700 or 0600.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(data_), fs::perms::owner_all);
  for (const char* name : {"fennix.db", "fennix.db-wal", "app.log"}) {
    // SQLite's -wal file comes and goes with the state of the database, so a name that is absent
    // is skipped.
    if (!fs::exists(data_ / name)) continue;
    EXPECT_EQ(mode(data_ / name), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  EXPECT_EQ(mode(data_ / "reports"), fs::perms::owner_all);
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(data_ / "reports")) {
    ++reports;
    EXPECT_EQ(mode(entry.path()), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
  // Without this count an empty folder would pass, as the loop would have checked nothing.
  EXPECT_GT(reports, 0);
}

// The image library and its forty dependencies are loaded only when site mode first draws a
// share image.
TEST_F(InstalledProgram, ADesktopStartMapsNoImageLibrary) {
  int port = free_port();
  auto program = start({"--port", std::to_string(port)});
  ASSERT_TRUE(wait_for_log("已启动")) << log() << program->output();
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Get("/api/ping"));
  ASSERT_TRUE(client.Get("/api/bootstrap"));
  // Linux lists every file mapped into the process here. It is read after two requests have been
  // answered, so libraries loaded while serving them would show up too.
  const std::string maps = read_file("/proc/" + std::to_string(program->pid()) + "/maps");
  // Proves the listing was really read: an empty string would satisfy both absence checks below.
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos);
  EXPECT_EQ(maps.find("libgd.so"), std::string::npos);
  EXPECT_EQ(maps.find("libfontconfig"), std::string::npos);
}

TEST_F(InstalledProgram, StartedFromATerminalItAlsoPrintsThere) {
  int port = free_port();
  auto program = start({"--port", std::to_string(port)}, Program::Output::kTerminal);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(program->wait_for_output("已启动")) << program->output() << log();
  EXPECT_NE(program->output().find(banner(url)), std::string::npos) << program->output();
  EXPECT_NE(log().find(banner(url)), std::string::npos) << log();

  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Post("/api/shutdown"));
  EXPECT_EQ(program->wait(10), 0);
  EXPECT_TRUE(program->wait_for_output("已退出。", 5)) << program->output();
  EXPECT_NE(log().find("已退出。"), std::string::npos);
}

TEST_F(InstalledProgram, SecondStartOpensTheRunningInstanceAndAHardKilledOneIsReplaced) {
  int port = free_port();
  auto first = start({"--port", std::to_string(port)});
  ASSERT_TRUE(wait_for_log("已启动")) << log();

  // No --port is given, so the first instance's port in the expected message can only come from
  // what the first start left in the shared data directory.
  auto second = start({});
  EXPECT_EQ(second->wait(20), 0);
  EXPECT_NE(log().find("已有实例在运行：http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos)
      << log();
  EXPECT_EQ(instance_file()["pid"], first->pid());  // the second never started a server

  // A hard kill leaves no chance to clean up, so instance.json still names the dead process when
  // the third start reads it.
  first->kill_hard();
  int next_port = free_port();
  auto third = start({"--port", std::to_string(next_port)});
  // The first start's banner is still in this log, so waiting for the usual word would succeed at
  // once. Only the new port identifies the third start.
  ASSERT_TRUE(wait_for_log(":" + std::to_string(next_port) + "/")) << log();
  httplib::Client client("127.0.0.1", next_port);
  auto ping = client.Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(instance_file()["pid"], third->pid());
  client.Post("/api/shutdown");
  EXPECT_EQ(third->wait(10), 0);
}

TEST_F(InstalledProgram, SiteServerIsNeverTakenForTheDesktopInstance) {
  int port = free_port();
  // Site mode is switched on by the environment here, without a --site argument.
  env_["FENNIX_SITE"] = "1";
  auto site = start({"--port", std::to_string(port)});
  ASSERT_TRUE(wait_for_log("已启动")) << log();
  httplib::Client client("127.0.0.1", port);
  auto ping = client.Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(Json::parse(ping->body)["site"], true);
  // The same port answered a ping just above, so the empty result means a site server was turned
  // down, not that nobody was listening.
  EXPECT_FALSE(launcher::_ping(port).has_value());
}

TEST_F(InstalledProgram, BusyPortFailsTheStartWithTheFailureLog) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // The bind used port 0, which lets the kernel choose. getsockname then overwrites addr with the
  // real port, and len must hold the buffer size beforehand.
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  // The listening socket stays open until the program has exited, so the port is taken for the
  // whole start.
  auto program = start({"--port", std::to_string(port)});
  EXPECT_EQ(program->wait(20), 1);
  std::string expected = "启动失败：17420-17479 端口都不可用（Address already in use）";
  EXPECT_NE(log().find(expected), std::string::npos) << log();
  EXPECT_NE(read_file(data_ / "启动失败.log").find(expected), std::string::npos);
  ::close(fd);
}

TEST_F(InstalledProgram, InitOnlySeedsTheDataAndWritesOneReport) {
  auto program = start({"--init-only"});
  ASSERT_EQ(program->wait(30), 0) << log();
  std::string out = log();
  size_t at = out.find("初始化完成：\n");
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream lines(out.substr(at));
  std::string line;
  // Drops the marker line itself. The next three lines must be the report paths in the order .md,
  // .html, .xlsx.
  std::getline(lines, line);
  for (const char* suffix : {".md", ".html", ".xlsx"}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.ends_with(suffix)) << line;
    EXPECT_TRUE(fs::is_regular_file(line)) << line;
    EXPECT_EQ(fs::path(line).parent_path(), data_ / "reports");
  }
  EXPECT_TRUE(fs::exists(data_ / "fennix.db"));
  EXPECT_FALSE(fs::exists(data_ / "instance.json"));  // no server was started
}

TEST_F(InstalledProgram, AppLogRotatesOnlyAboveTwoMebibytes) {
  struct Case {
    size_t size;
    bool rotated;
  };
  // Two mebibytes are 2 * 1024 * 1024 = 2097152 bytes. A log of exactly that size stays, and one
  // byte more rotates it.
  for (Case c : {Case{2097152, false}, Case{2097153, true}}) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the program starts.
    std::ofstream(data_ / "app.log") << std::string(c.size, 'x');
    std::ofstream(data_ / "app.log.1") << "older";
    auto program = start({"--init-only"});
    EXPECT_EQ(program->wait(30), 0) << log();
    EXPECT_EQ(fs::exists(data_ / "app.log.2"), c.rotated) << c.size;
    if (c.rotated) {
      // Rotation shifts each file by one: the 2097153 bytes of app.log become app.log.1, and the
      // former app.log.1 with "older" becomes app.log.2.
      EXPECT_EQ(fs::file_size(data_ / "app.log.1"), c.size);
      EXPECT_EQ(read_file(data_ / "app.log.2"), "older");
    }
    EXPECT_NE(log().find("===== --init-only --no-browser ====="), std::string::npos);
  }
}

}  // namespace
}  // namespace fennix::testing
