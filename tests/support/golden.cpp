/*
 * Compares a test's output with a recorded file below the test data folder, or writes that file
 * when recording is switched on. The mode is read from the environment at each call, and
 * differences are reported as gtest failures rather than exceptions.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

std::filesystem::path golden_dir() { return std::filesystem::path(FENNIX_TEST_DATA) / "golden"; }

bool recording() {
  const char* value = std::getenv("FENNIX_RECORD_GOLDEN");
  return value && std::string_view(value) == "1";
}

// 1-based number and text of the first line where the two texts differ.
std::pair<size_t, std::string> first_difference(std::string_view a, std::string_view b) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) break;
    if (a[i] == '\n') ++line, start = i + 1;
  }
  size_t end = a.find('\n', start);
  return {line, std::string(a.substr(start, end == std::string_view::npos ? a.npos : end - start))};
}

}  // namespace

std::string golden_raw_dir() { return (golden_dir() / "raw").string(); }

void expect_golden(std::string_view name, std::string_view actual) {
  std::filesystem::path path = golden_dir() / "expected" / name;
  if (recording()) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // ASSERT_TRUE leaves only this function; the calling test goes on.
  ASSERT_TRUE(std::filesystem::exists(path)) << "no recorded output " << path;
  std::string expected = read_file(path);
  if (expected == actual) return;
  // The second call below swaps the arguments to get the recorded text of the same line.
  auto [line, text] = first_difference(actual, expected);
  ADD_FAILURE() << name << " differs from the recorded output at line " << line << ":\n"
                << text << "\nexpected:\n"
                << first_difference(expected, actual).second;
}

}  // namespace fennix::testing
