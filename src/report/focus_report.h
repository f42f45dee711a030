// The focus report (我的关注报告): the items the user keeps opening and asking about, next to
// today's daily conclusion and the next steps, as a Markdown file and a plain HTML copy of it.
// It is written on request into the reports folder and is not listed among the reports.
// Pure functions apart from write_focus_report; safe from any thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::report {

// How many of the caller's stored focus items join the posted ones.
inline constexpr int kStoredFocusItems = 30;

// The posted items (records with `type`, `title`, `url`), then each stored item whose
// (type, title) is not in the list yet.
Json merge_focus(const Json& posted, const Json& stored);

// `daily` is the daily conclusion (`reflection`, `projects`); an empty object shows none.
std::string focus_markdown(const Json& focus, const Json& daily, std::time_t now);

// One paragraph per non-blank Markdown line, each HTML-escaped; the Markdown is not rendered.
std::string focus_html(std::string_view markdown);

struct FocusFiles {
  std::filesystem::path md;
  std::filesystem::path html;
};

// Writes "Tolvane关注报告-{%Y%m%d-%H%M}" .md and .html into `dir`. Throws std::runtime_error
// when a file cannot be written.
FocusFiles write_focus_report(const std::filesystem::path& dir, const Json& focus,
                              const Json& daily, std::time_t now);

}  // namespace fennix::report
