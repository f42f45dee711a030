/*
 * Builds the Markdown report from the small fixture, sometimes after altering its data, and checks
 * the text. One test compares it with a stored file; others look for sections, table headers and
 * links that the internal or external variant must or must not have. The hostile data goes one
 * step further: the report is rendered to HTML by cmark-gfm, so that escaping is judged by what a
 * reader would see. Small helpers cut the text into lines, headings and sections.
 */
#include "report/markdown.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commonmark.h"
#include "report_fixture.h"
#include "util/text.h"

namespace fennix::report {
namespace {

using testing::small_data;

std::vector<std::string> lines_of(const std::string& s) { return text::split(s, "\n"); }

std::vector<std::string> headings(const std::string& md) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(md)) {
    // Searching backwards from position 0 can match only at the start of the line. "### " headings
    // do not match, as their third character is not a space.
    if (line.rfind("## ", 0) == 0) out.push_back(line);
  }
  return out;
}

// The lines after `heading` up to the next rule.
std::vector<std::string> section(const std::string& md, const std::string& heading) {
  // Blank lines and the heading itself are left out. The result is also empty when the heading
  // does not occur.
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines_of(md)) {
    if (line == heading) {
      in = true;
    } else if (in && line == "---") {
      break;
    } else if (in && !line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(MarkdownReport, MatchesTheExpectedFile) {
  std::string expected = testing::read_file(testing::report_fixture_path("small/expected.md"));
  std::string actual = build_markdown(small_data(), false);
  std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
  // Comparing line by line makes a failure name the first differing line. The loop ends with the
  // shorter text, so the size check below catches missing or extra lines at the end.
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    ASSERT_EQ(want[i], got[i]) << "line " << i + 1;
  }
  EXPECT_EQ(want.size(), got.size());
  EXPECT_EQ(actual.back(), '\n');
}

TEST(MarkdownReport, ExternalVariantLeavesOutInternalSections) {
  std::string md = build_markdown(small_data(), true);
  // Section numbers are fixed: the external variant drops section six, and the next one keeps its
  // number seven.
  EXPECT_EQ(headings(md), (std::vector<std::string>{
                              "## 一、本期结论（先看这几条）",
                              "## 二、这期最该先做的 3 件事",
                              "## 三、机会排行榜",
                              "## 四、机会详情",
                              "## 五、信号分布与本期模式",
                              "## 七、本轮新机会候选（每次扫描会变）",
                              "## 八、本轮扫描结果（实时抓取 · 国内 / 国外）",
                              "## 附录：信号库（按信号分排序）",
                          }));
  EXPECT_TRUE(
      text::contains(md, "> 对外版：已省略内部评分、风险提示与淘汰清单，适合发给客户/合作方。"));
  EXPECT_TRUE(text::contains(
      md, "| # | 机会 | 目标用户 | 定价 | 一句话 |\n| --- | --- | --- | --- | --- |"));
  // Some of these are fragments of table headers and field labels, so a leaked column or field
  // name fails even when its value is empty.
  for (const char* internal :
       {"评分 | 裁决", "红队警告", "样本偏少", "**评分明细**", "**裁决理由**", "**风险**",
        "**出现这些就停手**", "通用聊天机器人"}) {
    EXPECT_FALSE(text::contains(md, internal)) << internal;
  }
  EXPECT_TRUE(text::contains(md, "评分权重：付费意愿 20"));
  EXPECT_TRUE(
      text::contains(md, "\n*本报告由 小狐 提供。数据来自公开平台，仅作参考，不构成投资建议。*\n"));
}

TEST(MarkdownReport, KilledCardsBelow55AreRankedButNotDetailed) {
  std::string md = build_markdown(small_data(), false);
  // The limit is inclusive: 54.5 appears only in the ranking table, while 55.0 also gets a detail
  // section.
  EXPECT_TRUE(text::contains(md, "| 砍掉的 54.5 |"));
  EXPECT_FALSE(text::contains(md, "### 4. 砍掉的 54.5"));
  EXPECT_TRUE(text::contains(md, "### 3. 砍掉的 55.0（55.0 分 · 放弃）"));
}

TEST(MarkdownReport, ACardWithATrendHasOneTrendLine) {
  ReportData data = small_data();
  // Trends are looked up by card id, and the counts are printed oldest week first.
  data.trends["opp-a"] = {"上升", {0, 0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 3}};
  std::string md = build_markdown(data, false);
  EXPECT_TRUE(text::contains(
      md, "\n**痛点趋势**：上升（近 12 周每周相关信号，由远到近：0 0 0 0 1 0 0 1 1 2 2 3）\n"));
  // Splitting at one occurrence gives two pieces, so 2 means exactly one trend line.
  EXPECT_EQ(text::split(md, "**痛点趋势**").size(), 2u);  // cards without a trend have no line
}

TEST(MarkdownReport, WithoutMetadataTheFirstThreeComeFromTheCards) {
  ReportData data = small_data();
  data.meta = Json::object();
  std::string md = build_markdown(data, false);
  EXPECT_TRUE(section(md, "## 一、本期结论（先看这几条）").empty());
  // Two entries are right although the heading promises three: the fixture's remaining cards are
  // killed ones, and even the one at 55.0, above the 50.0 listed here, is not proposed.
  EXPECT_EQ(section(md, "## 二、这期最该先做的 3 件事"), (std::vector<std::string>{
                                                             "### 1. 自动对账助手",
                                                             "- 给小卖家的一键对账",
                                                             "- 评分 73.5 / S · 立刻做 · 立刻做",
                                                             "### 2. 发票催收",
                                                             "- 自动提醒客户付款",
                                                             "- 评分 50.0 / A · 优先验证 · 先验证",
                                                         }));
  EXPECT_TRUE(text::contains(md, "# 小狐 报告 · 2026-03-17\n"));
}

TEST(MarkdownReport, LinksAreWebLinksOnly) {
  ReportData data = small_data();
  data.signals[0]["url"] = "javascript:alert(1)";
  // The space, parentheses and pipe must come out percent-encoded, or they would end the link
  // target or the table cell early.
  data.signals[1]["url"] = "https://example.com/a (b)|c";
  std::string md = build_markdown(data, false);
  EXPECT_FALSE(text::contains(md, "javascript:"));
  EXPECT_TRUE(text::contains(md, "[原帖](https://example.com/a%20%28b%29%7Cc)"));
}

size_t occurrences(const std::string& s, const std::string& part) {
  // Counts without overlaps: "aXbXc" split at "X" gives three pieces, hence two occurrences.
  return text::split(s, part).size() - 1;
}

// Scraped posts and model-written cards carrying markup: every renderer must show them as the
// text they are.
ReportData hostile_data() {
  ReportData data = small_data();
  // A reference, so the assignments below change the card inside data.
  Json& card = data.opps[0];
  card["name_zh"] = "<img src=x onerror=alert(1)>";
  card["one_liner_zh"] = "[点我](javascript:alert(1)) *强调* _下划_ `代码` ~~删除~~";
  card["pain_zh"] = "<script>alert(1)</script> &amp; 1. 不是列表";
  card["verdict_label"] = "**立刻做**";
  card["evidence"][0]["quote"] = "# 不是标题 <b>粗</b>";
  card["evidence"][1]["url"] = "javascript:alert(2)";
  // Each entry would open a block at the start of a line: a list, a quote, and code through its
  // four spaces.
  data.meta["exec_summary"] = Json::array({"- 不是列表", "> 不是引用", "    不是代码"});
  data.signals[0]["pain"] = "![图](javascript:alert(3)) <a href=\"javascript:alert(4)\">x</a>";
  data.signals[0]["url"] = "javascript:alert(5)";
  data.signals[1]["persona"] = "*运营* | _店主_";
  return data;
}

TEST(MarkdownReport, HostileTextRendersAsPlainTextInACommonMarkRenderer) {
  std::string html = testing::render_commonmark(build_markdown(hostile_data(), false));
  // With empty output the checks for absent tags would all pass without testing anything.
  ASSERT_FALSE(html.empty());
  // The renderer lets raw HTML through, so these tags can be missing only if the report itself
  // escaped the text.
  for (const char* live : {"<img", "<script", "<b>", "<code>", "<del>", "<pre>",
                           "href=\"javascript", "<ol>", "<h1>不是标题"}) {
    EXPECT_FALSE(text::contains(html, live)) << live;
  }
  // The same texts must still be readable. The typed &amp; becomes &amp;amp; in the HTML, so the
  // reader sees the characters as they were written.
  for (const char* shown : {"&lt;img src=x onerror=alert(1)&gt;",
                            "[点我](javascript:alert(1)) *强调* _下划_ `代码` ~~删除~~",
                            "&lt;script&gt;alert(1)&lt;/script&gt; &amp;amp; 1. 不是列表",
                            "**立刻做**", "# 不是标题 &lt;b&gt;粗&lt;/b&gt;", "<li>- 不是列表</li>",
                            "<li>&gt; 不是引用</li>", "<li>不是代码</li>", "*运营* | _店主_"}) {
    EXPECT_TRUE(text::contains(html, shown)) << shown;
  }
  // The report's own markup stays: one title, emphasis only in the closing line, web links.
  EXPECT_EQ(occurrences(html, "<h1>"), 1u);
  EXPECT_EQ(occurrences(html, "<em>"), 1u);
  EXPECT_EQ(occurrences(html, "<a href="), occurrences(html, "<a href=\"https://"));
}

// A bare line break would end the table row and a bare pipe the cell. CR LF counts as one break
// and gives one space, not two.
TEST(MarkdownReport, TableCells) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a|b", "a\\|b"},
      {"one\ntwo", "one two"},
      {"one\r\ntwo\rthree", "one two three"},
  };
  for (const Case& c : cases) EXPECT_EQ(_md_cell(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace fennix::report
