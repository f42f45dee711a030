// Opening the reports folder or the data directory in the desktop's file manager: through the
// desktop's opener when there is a display, else the path with a word on why it stayed shut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/handler_harness.h"
#include "support/temp_dir.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class OpenFolderTest : public HandlerTest {};

TEST_F(OpenFolderTest, TheDesktopOpenerGetsTheFolder) {
  fs::path bin = tmp_.path() / "bin", opened = tmp_.path() / "opened.txt";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  EnvVar display("DISPLAY", ":0");
  EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");

  Answer a = call("POST", "/api/open_folder", {}, R"({"which": "reports"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json(), (Json{{"ok", true}, {"path", app_.report_dir.string()}}));
  for (int i = 0; i < 200 && testing::read_file(opened.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(opened.string()), app_.report_dir.string());
}

TEST_F(OpenFolderTest, AMissingOpenerIsAFailureWithTheReason) {
  EnvVar display("DISPLAY", ":0");
  EnvVar path("PATH", (tmp_.path() / "empty").string());
  Answer a = call("POST", "/api/open_folder", {}, R"({"which": "data"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.json()["error"], "打开文件夹失败: 无法启动系统的文件管理器（xdg-open）");
}

}  // namespace
}  // namespace fennix::api
