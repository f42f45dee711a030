/*
 * Checks how the local model's launcher script is started, against a configured address where
 * nothing answers, so that ensure() has a reason to start it. A real shell script stands in for
 * the launcher and records each start, its working folder and a leaked descriptor in files that
 * the tests read. The polling pauses and the minute between starts run on the manual clock, while
 * waiting for the script takes real time.
 */
#include "services/local_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "support/manual_clock.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace fennix::services {
namespace {

namespace fs = std::filesystem;

class LocalModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCALAPPDATA", (tmp_.path() / "local").c_str(), 1);
    // A local model that never answers.
    json::write_file(
        (tmp_.path() / "local" / "Fennix" / "llm_config.json").string(),
        {{"base", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/v1"}});
    launcher_dir_ = tmp_.path() / "tools";
    // The script appends to starts.txt, so its length counts the starts. It looks up leaked_fd_ in
    // its own process and writes fd.txt only if that descriptor was passed on.
    tmp_.write("tools/启动本地AI.sh",
               "echo started >> starts.txt\npwd > cwd.txt\n"
               "[ -e /proc/$$/fd/" +
                   std::to_string(leaked_fd_) + " ] && echo leaked > fd.txt\n");
  }
  void TearDown() override { ::close(leaked_fd_); }

  // Waits for the detached launcher to have written its files.
  std::string wait_for(const fs::path& file) {
    // Waits at most five seconds, 500 rounds of 10 ms, and then returns whatever is there, so a
    // launcher that never ran shows as an empty text.
    for (int i = 0; i < 500 && testing::read_file(file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::read_file(file);
  }

  testing::TempDir tmp_;
  testing::ManualClock clock_;
  fs::path launcher_dir_;
  // Opened without O_CLOEXEC, so a plain fork and exec would hand it to the script. It is a member
  // initializer because SetUp needs the number.
  int leaked_fd_ = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
};

TEST_F(LocalModelTest, TheLauncherStartsOncePerMinuteInItsOwnFolderWithNothingInherited) {
  // The first folder does not exist, so the search has to go on to the second. The numbers mean
  // three polls, two seconds apart, and sixty seconds between starts.
  LocalModel local(tmp_.path() / "data", {tmp_.path() / "missing", launcher_dir_}, {3, 2.0, 60.0});
  fs::create_directories(tmp_.path() / "data");
  EXPECT_FALSE(local.ensure());
  EXPECT_EQ(wait_for(launcher_dir_ / "starts.txt"), "started\n");
  EXPECT_EQ(text::trim(wait_for(launcher_dir_ / "cwd.txt")), launcher_dir_.string());
  EXPECT_FALSE(local.ensure());  // six seconds of polling later: still inside the minute
  clock_.advance(60);
  EXPECT_FALSE(local.ensure());
  // Each start writes the eight bytes "started\n", so 16 bytes mean that the second one has been
  // recorded.
  for (int i = 0; i < 500 && testing::read_file(launcher_dir_ / "starts.txt").size() < 16; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(launcher_dir_ / "starts.txt"), "started\nstarted\n");
  EXPECT_EQ(testing::read_file(launcher_dir_ / "fd.txt"), "");
}

TEST_F(LocalModelTest, TheWatcherStartsTheModelAgainOnALaterRound) {
  fs::create_directories(tmp_.path() / "data");
  LocalModel local(tmp_.path() / "data", {launcher_dir_}, {3, 2.0, 60.0});
  local.watch();
  EXPECT_EQ(wait_for(launcher_dir_ / "starts.txt"), "started\n");
  clock_.advance(60);
  // The first attempt's polls end on their own; the next rounds find it over.
  for (int i = 0; i < 500 && testing::read_file(launcher_dir_ / "starts.txt").size() < 16; ++i) {
    // Called again and again, since a call that finds the first attempt still running starts
    // nothing.
    local.watch();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_file(launcher_dir_ / "starts.txt"), "started\nstarted\n");
}

TEST_F(LocalModelTest, AnotherProcessHoldingTheStartLockKeepsTheLauncherFromStarting) {
  fs::create_directories(tmp_.path() / "data");
  int fd = ::open((tmp_.path() / "data" / "llama-start.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // The cleared struct covers from offset 0, and an open file description lock requires l_pid to
  // be zero.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_len = 1;
  // Such a lock belongs to the open file and not to the process, so it conflicts with a second
  // open in this same process and can play the other one.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
  LocalModel local(tmp_.path() / "data", {launcher_dir_}, {3, 2.0, 60.0});
  EXPECT_FALSE(local.ensure());
  // A script started by mistake would be detached, so it gets a moment to write its file before
  // the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::read_file(launcher_dir_ / "starts.txt"), "");
  ::close(fd);
}

// A remote address counts as online without a request, so ensure() returns true at once and the
// launcher that is at hand stays unused.
TEST_F(LocalModelTest, ARemoteServiceIsNeverProbedOrStarted) {
  json::write_file((tmp_.path() / "local" / "Fennix" / "llm_config.json").string(),
                   {{"base", "https://api.example.com/v1"}, {"key", "k"}});
  LocalModel local(tmp_.path() / "data", {launcher_dir_});
  EXPECT_TRUE(LocalModel::online());
  EXPECT_TRUE(local.ensure());
  EXPECT_EQ(testing::read_file(launcher_dir_ / "starts.txt"), "");
}

}  // namespace
}  // namespace fennix::services
