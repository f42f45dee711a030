// The HTML that GitHub's CommonMark renderer (Debian's cmark-gfm, with raw HTML let through as
// the most permissive viewers do) makes of a Markdown text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace fennix::testing {

inline std::string render_commonmark(const std::string& markdown) {
  TempDir tmp;
  std::filesystem::path input = tmp.write("report.md", markdown);
  std::string command = std::string(FENNIX_CMARK_GFM) +
                        " --unsafe -e table -e autolink -e strikethrough '" + input.string() + "'";
  std::string html;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return html;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) html.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return html;
}

}  // namespace fennix::testing
