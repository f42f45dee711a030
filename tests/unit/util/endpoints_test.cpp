/*
 * Checks the table of service addresses: its built-in values, how a file named by an environment
 * variable replaces single entries, and how unusable files are reported. The table is shared by
 * the whole process, so a test that changes it must restore it; the override helper does so at the
 * end of its scope, and the last test calls reload().
 */
#include "util/endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "support/endpoints_override.h"
#include "support/temp_dir.h"

namespace fennix::endpoints {
namespace {

TEST(EndpointsTest, BuiltInTable) {
  EXPECT_EQ(base("hn_api"), "https://hn.algolia.com");
  EXPECT_EQ(base("arxiv"), "http://export.arxiv.org");
  EXPECT_EQ(base("update"), "https://tolvane.app");
  EXPECT_EQ(url("github_api", "/repos/a/b/issues"), "https://api.github.com/repos/a/b/issues");
  EXPECT_EQ(host("arctic_shift"), "arctic-shift.photon-reddit.com");
  // The exact size is pinned, so adding or removing a service means changing this number too.
  EXPECT_EQ(names().size(), 35u);
  for (const auto& name : names()) {
    SCOPED_TRACE(name);
    // Paths passed to url() begin with a slash, so a base that ended in one would risk a double
    // slash.
    EXPECT_NE(base(name).back(), '/');
    EXPECT_EQ(base(name).rfind("http", 0), 0u);
  }
  EXPECT_THROW(base("nope"), std::out_of_range);
}

TEST(EndpointsTest, OverrideMovesOnlyTheNamedServices) {
  {
    // The slash at the end of the override is dropped, and host() keeps the port.
    testing::EndpointsOverride o({{"hn_api", "http://127.0.0.1:9001/"}});
    EXPECT_EQ(base("hn_api"), "http://127.0.0.1:9001");
    EXPECT_EQ(host("hn_api"), "127.0.0.1:9001");
    EXPECT_EQ(url("hn_api", "/api/v1/search"), "http://127.0.0.1:9001/api/v1/search");
    EXPECT_EQ(base("hn_site"), "https://news.ycombinator.com");
  }
  EXPECT_EQ(base("hn_api"), "https://hn.algolia.com");
  {
    auto all = testing::EndpointsOverride::all("http://127.0.0.1:1");
    for (const auto& name : names()) EXPECT_EQ(base(name), "http://127.0.0.1:1") << name;
  }
  EXPECT_EQ(base("weibo"), "https://weibo.com");
}

// Points FENNIX_ENDPOINTS at a file for one test and captures the warning it causes.
std::string load_with(const std::string& path) {
  setenv("FENNIX_ENDPOINTS", path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The variable is read here, so it must be set beforehand. Clearing it afterwards does not undo
  // the load: the values stay until the next reload().
  reload();
  std::string warning = ::testing::internal::GetCapturedStderr();
  unsetenv("FENNIX_ENDPOINTS");
  return warning;
}

TEST(EndpointsTest, BadFilesAreIgnoredWithOneWarning) {
  testing::TempDir dir;
  const std::string files[] = {
      dir.write("garbage.json", "{not json").string(),
      dir.write("list.json", R"(["hn_api"])").string(),
      (dir.path() / "missing.json").string(),
  };
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    std::string warning = load_with(path);
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
    EXPECT_EQ(base("hn_api"), "https://hn.algolia.com");
  }

  // Valid entries in a mixed file still apply. The unknown name and the value that is no string
  // are skipped, and both are named in one warning line.
  std::string warning = load_with(
      dir.write("mixed.json", R"({"nope":"http://x","hn_api":"http://h:1","v2ex":5})").string());
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
  EXPECT_NE(warning.find("nope"), std::string::npos);
  EXPECT_NE(warning.find("v2ex"), std::string::npos);
  EXPECT_EQ(base("hn_api"), "http://h:1");
  EXPECT_EQ(base("v2ex"), "https://www.v2ex.com");

  // The variable is unset by now, so this brings back the built-in table for later tests.
  reload();
  EXPECT_EQ(base("hn_api"), "https://hn.algolia.com");
}

}  // namespace
}  // namespace fennix::endpoints
