/*
 * Builds the report as a list of Markdown lines joined by newlines, then makes the HTML copy from
 * that same Markdown, so the two files carry the same content. Entries that are not objects are
 * skipped, and blank fields get a fallback or are left out. Record text goes through one_line or
 * link on its way into a line; focus_html takes the backslashes out again before it escapes for
 * HTML. merge_focus stands apart from that path: a caller that wants stored items merges them
 * first and passes the result in.
 */
#include "report/focus_report.h"

#include <fmt/format.h>

#include <cctype>
#include <set>
#include <utility>
#include <vector>

#include "report/fields.h"
#include "report/markdown.h"
#include "report/report.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::report {
namespace {

constexpr size_t kItemsShown = 20;
constexpr size_t kTitleChars = 120;
constexpr size_t kSourcesShown = 3;
constexpr size_t kSourceTitleChars = 30;
constexpr const char* kMissing = "—";

constexpr std::pair<std::string_view, std::string_view> kTypeLabels[] = {
    {"opportunity", "机会"}, {"signal", "信号"}, {"question", "我的提问"},
    {"daily", "今日结论"},   {"hot", "热点"},    {"capture", "我收录的"},
};

// An unknown type is shown as its own text, escaped because it lands inside bold brackets: "hot"
// gives 热点, while "memo" stays "memo".
std::string type_label(const std::string& type) {
  if (type.empty()) return "内容";
  for (const auto& [name, label] : kTypeLabels)
    if (name == type) return std::string(label);
  return one_line(type);
}

// Tests the trimmed line, so a field holding nothing but blanks shows the dash too.
std::string or_missing(const Json& record, std::string_view key) {
  std::string value = one_line(text(record, key));
  return text::trim(value).empty() ? kMissing : value;
}

void add_focus_items(std::vector<std::string>& lines, const Json& focus) {
  // Counts objects, not array positions, so the numbering has no gaps: an object, a number and an
  // object are shown as 1 and 2.
  size_t n = 0;
  for (const Json& item : items(focus)) {
    if (!item.is_object()) continue;
    if (++n > kItemsShown) break;
    // The title is cut before it is escaped, so the cut cannot part a backslash from the character
    // it protects.
    std::string line = fmt::format("{}. **[{}]** {}", n, type_label(text(item, "type")),
                                   one_line(text::cut(text(item, "title"), kTitleChars)));
    // link returns an empty string when the address is no web link, and then the brackets are left
    // out as well.
    std::string source = link("打开来源", text(item, "url"));
    if (!source.empty()) line += "（" + source + "）";
    lines.push_back(std::move(line));
  }
}

std::string source_links(const Json& project) {
  std::vector<std::string> links;
  for (const Json& source : items(project, "sources")) {
    // The limit is on links kept, not on sources read: when the first of four sources has no web
    // link, the other three are still shown.
    if (links.size() == kSourcesShown) break;
    std::string title = text::cut(text(source, "title"), kSourceTitleChars);
    std::string shown = link(text::trim(title).empty() ? "链接" : title, text(source, "url"));
    if (!shown.empty()) links.push_back(std::move(shown));
  }
  return text::join(links, " · ");
}

void add_project(std::vector<std::string>& lines, size_t n, const Json& project) {
  lines.push_back(fmt::format("### {}. {}", n, one_line(text(project, "name"))));
  lines.push_back("- 为什么是它：" + or_missing(project, "why"));
  lines.push_back("- 适合谁：" + or_missing(project, "persona"));
  lines.push_back("- 定价：" + or_missing(project, "pricing"));
  lines.push_back("- 第一步：" + or_missing(project, "first_step"));
  // The two leading spaces nest these steps under the first-step bullet above.
  for (const Json& step : items(project, "solution"))
    lines.push_back("  - " + one_line(text_of(step)));
  std::string sources = source_links(project);
  if (!sources.empty()) lines.push_back("- 来源：" + sources);
  // The blank line closes the list before the next project's heading.
  lines.emplace_back();
}

// The page shows each Markdown line as it reads: the backslashes that keep outside text plain
// belong to the Markdown, not to the text.
std::string without_escapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    // Skipping the backslash and copying the next character without looking at it again turns a
    // doubled backslash into one. A backslash at the very end is kept. The cast is needed because
    // ispunct is undefined for negative values, which UTF-8 bytes can be in a signed char.
    if (line[i] == '\\' && i + 1 < line.size() &&
        std::ispunct(static_cast<unsigned char>(line[i + 1])))
      ++i;
    out += line[i];
  }
  return out;
}

}  // namespace

Json merge_focus(const Json& posted, const Json& stored) {
  Json out = Json::array();
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& item : items(posted)) {
    if (!item.is_object()) continue;
    // The result of emplace is ignored here, so repeats among the posted items stay; only stored
    // items are tested. Posted A, A with stored A, B, B gives A, A, B.
    seen.emplace(text(item, "type"), text(item, "title"));
    out.push_back(item);
  }
  for (const Json& item : items(stored)) {
    if (item.is_object() && seen.emplace(text(item, "type"), text(item, "title")).second)
      out.push_back(item);
  }
  return out;
}

std::string focus_markdown(const Json& focus, const Json& daily, std::time_t now) {
  std::vector<std::string> lines = {
      "# Tolvane · 我的关注报告",
      "",
      "> 生成于 " + timefmt::local(now, "%Y-%m-%d %H:%M") +
          " · 根据你最近点开/提问最多的内容整理。",
      "",
      "## 一、我关注的内容（按最近点击/提问排序）",
      "",
  };
  add_focus_items(lines, focus);
  lines.insert(lines.end(), {"", "## 二、今日雷达结论（结合最新扫描 + 热点）", ""});
  std::string reflection = one_line(text(daily, "reflection"));
  // Covers an empty daily object, which also yields no projects below.
  lines.push_back(text::trim(reflection).empty() ? "每天自动重新分析排序。" : reflection);
  lines.emplace_back();
  size_t n = 0;
  for (const Json& project : items(daily, "projects"))
    if (project.is_object()) add_project(lines, ++n, project);
  lines.insert(lines.end(),
               {"## 三、下一步动作", "", "- 从上面选 1 个方向，48 小时内找 20 个目标用户验证；",
                "- 收到 1 个预付或 2 个明确意向再开发；", "- 3 天内没有付费证据就换方向。", ""});
  return text::join(lines, "\n");
}

std::string focus_html(std::string_view markdown) {
  std::string out =
      "<!doctype html><meta charset='utf-8'><title>Tolvane关注报告</title><style>"
      "body{background:#05080f;color:#e8f6ff;font:14px/1.8 system-ui;max-width:900px;"
      "margin:30px auto;padding:0 18px}a{color:#4be3ff}h1,h2,h3{color:#9ff6ff}p{margin:4px 0}"
      "</style>";
  for (const std::string& line : text::split(markdown, "\n")) {
    if (text::trim(line).empty()) continue;
    // HTML escaping comes last, on the text as the page will show it. Heading marks and bullets
    // stay visible as plain characters.
    out += "\n<p>" + text::html_escape(without_escapes(line)) + "</p>";
  }
  return out + "\n";
}

FocusFiles write_focus_report(const std::filesystem::path& dir, const Json& focus,
                              const Json& daily, std::time_t now) {
  // The error code keeps create_directories from throwing; a folder that could not be made shows
  // up as a failed write below.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The stamp stops at the minute, so two calls within one minute name the same two files.
  std::string base = "Tolvane关注报告-" + timefmt::local(now, timefmt::kStampMinute);
  FocusFiles files{dir / (base + ".md"), dir / (base + ".html")};
  std::string markdown = focus_markdown(focus, daily, now);
  write_text(files.md, markdown);
  write_text(files.html, focus_html(markdown));
  return files;
}

}  // namespace fennix::report
