// Where the data lives: development runs, FENNIX_DATA, --portable and the one-time migration.
#include "start/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"

namespace fennix::launcher {
namespace {
namespace fs = std::filesystem;

// Each DataDirTest case asks resolve_data_dir where the data belongs and compares the answer with
// a path in a throwaway directory tree. SetUp clears FENNIX_DATA and points LOCALAPPDATA into that
// tree, so target() and adjacent() can name the per-user folder and the one beside the executable.
// Both variables belong to the whole process, so TearDown removes them again. The ParseArgs test
// needs none of this.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("FENNIX_DATA");
    setenv("LOCALAPPDATA", (tmp_.path() / "local").c_str(), 1);
    dirs_ = {tmp_.path() / "bin", tmp_.path() / "share", true};
  }
  void TearDown() override {
    unsetenv("FENNIX_DATA");
    unsetenv("LOCALAPPDATA");
  }
  fs::path target() const { return tmp_.path() / "local" / "Fennix"; }
  fs::path adjacent() const { return tmp_.path() / "bin" / "fennix-data"; }

  testing::TempDir tmp_;
  AppDirs dirs_;
};

TEST_F(DataDirTest, DevelopmentRunKeepsDataInTheCheckout) {
  // The variable and --portable are both given, to show that neither moves a development run's
  // data.
  setenv("FENNIX_DATA", "/elsewhere", 1);
  AppDirs dev{tmp_.path(), tmp_.path(), false};
  EXPECT_EQ(resolve_data_dir(dev, parse_args({"--portable"})), tmp_.path() / "fennix-data");
}

TEST_F(DataDirTest, FennixDataWinsOverPortable) {
  setenv("FENNIX_DATA", (tmp_.path() / "mine").c_str(), 1);
  EXPECT_EQ(resolve_data_dir(dirs_, parse_args({"--portable"})), tmp_.path() / "mine");
  // With the variable gone, the same --portable argument selects the adjacent folder.
  unsetenv("FENNIX_DATA");
  EXPECT_EQ(resolve_data_dir(dirs_, parse_args({"--portable"})), adjacent());
  EXPECT_EQ(resolve_data_dir(dirs_, parse_args({})), target());
}

TEST_F(DataDirTest, OldDataBesideTheExecutableIsCopiedOnce) {
  tmp_.write("bin/fennix-data/fennix.db", "old");
  tmp_.write("bin/fennix-data/reports/r.md", "report");
  EXPECT_EQ(resolve_data_dir(dirs_, parse_args({})), target());
  EXPECT_EQ(testing::read_file(target() / "reports" / "r.md"), "report");

  // Later starts use the per-user folder even though the old one is still there.
  tmp_.write("local/Fennix/fennix.db", "new");
  // A second migration would bring back "changed" here and "old" in fennix.db.
  tmp_.write("bin/fennix-data/reports/r.md", "changed");
  EXPECT_EQ(resolve_data_dir(dirs_, parse_args({})), target());
  EXPECT_EQ(testing::read_file(target() / "fennix.db"), "new");
  EXPECT_EQ(testing::read_file(target() / "reports" / "r.md"), "report");
}

TEST(ParseArgs, OptionsAreBareWordsAnywhere) {
  Options o = parse_args({"--no-browser", "--port", "18000", "--site"});
  EXPECT_TRUE(o.no_browser);
  EXPECT_TRUE(o.site);
  EXPECT_FALSE(o.init_only);
  EXPECT_EQ(o.port, "18000");
  // As the last word, --port has no value to take, so the port stays empty.
  EXPECT_EQ(parse_args({"--port"}).port, "");
}

}  // namespace
}  // namespace fennix::launcher
