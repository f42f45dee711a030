// The HTML that GitHub's CommonMark renderer (Debian's cmark-gfm, with raw HTML let through as
// the most permissive viewers do) makes of a Markdown text.
#pragma once

#include <string>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace fennix::testing {

inline std::string render_commonmark(const std::string& markdown) {
  TempDir tmp;
  return command_output(std::string(FENNIX_CMARK_GFM) +
                        " --unsafe -e table -e autolink -e strikethrough " +
                        shell_quoted(tmp.write("report.md", markdown).string()));
}

}  // namespace fennix::testing
