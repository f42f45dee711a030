/*
 * Builds the HTML report from a small fixed data set and checks the finished page as plain text,
 * without parsing it as a document. The internal and the external variant differ only in the
 * second argument of build_html, and their section lists are compared in full, so a new or renamed
 * heading must be changed in both. One test replaces names, quotes, verdicts and links with
 * hostile text and checks that escaping leaves the page with its own tags only. The expected
 * strings include the exact markup, quotes and spacing, so a harmless change of layout fails here
 * too.
 */
#include "report/html.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "util/text.h"

namespace fennix::report {
namespace {

using testing::small_data;

// The search resumes one character after each hit, so overlapping matches count as well.
size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> h2s(const std::string& html) {
  std::vector<std::string> out;
  // The lazy group stops at the first closing tag; a greedy one would swallow everything between
  // the first and last heading on a line. Only headings without attributes match.
  std::regex h2("<h2>(.*?)</h2>");
  for (std::sregex_iterator it(html.begin(), html.end(), h2), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// One string tries three ways out: a tag in element text, a double quote with ">" for an attribute
// in double quotes, and a single quote for one in single quotes.
constexpr const char* kHostile =
    "<script>alert('x')</script>\"><img src=x onerror=alert(1)>' onmouseover='alert(2)";

ReportData hostile_data() {
  ReportData data = small_data();
  data.brand.name = kHostile;
  data.brand.signature = kHostile;
  data.brand.slogan = kHostile;
  for (const char* key :
       {"title", "pain", "pain_zh", "platform", "persona", "date", "money_level"}) {
    data.signals[0][key] = kHostile;
  }
  // Two of the three links use a script scheme, one with a leading space and mixed case to catch a
  // plain prefix comparison. The link between them is a real web address with characters that need
  // escaping, so it must survive.
  data.signals[0]["url"] = "javascript:alert(document.cookie)";
  data.signals[1]["url"] = "https://ok.example/?a=1&b=\"2\"'<x>";
  data.signals[2]["url"] = " JavaScript:alert(3)";
  data.opps[0]["name_zh"] = kHostile;
  data.opps[0]["evidence"][0]["quote"] = kHostile;
  // The verdict is written into a class attribute, where a stray single quote would end the value
  // and add a handler.
  data.opps[0]["final_verdict"] = "build_now' onclick='alert(4)";
  data.meta["exec_summary"] = Json::array({kHostile});
  data.meta["killed"][0]["theme"] = kHostile;
  data.candidates[0]["name"] = kHostile;
  return data;
}

TEST(HtmlReport, ACardWithATrendHasOneTrendLine) {
  ReportData data = small_data();
  data.trends["opp-a"] = {"见顶", {0, 0, 0, 0, 3, 0, 1, 0, 1, 1, 1, 0}};
  std::string html = build_html(data, false);
  EXPECT_TRUE(text::contains(
      html,
      "<p><b>痛点趋势：</b>见顶（近 12 周每周相关信号，由远到近：0 0 0 0 3 0 1 0 1 1 1 0）</p>"));
  // Splitting at the words gives one piece more than there are occurrences, so two pieces mean one
  // trend line; cards without an entry in trends get none.
  EXPECT_EQ(text::split(html, "痛点趋势").size(), 2u);
}

TEST(HtmlReport, HostileTextAndLinksCannotBreakThePage) {
  std::string html = build_html(hostile_data(), false);
  EXPECT_FALSE(text::icontains(html, "<script"));
  EXPECT_FALSE(text::icontains(html, "<img"));
  EXPECT_FALSE(text::icontains(html, "javascript:"));
  // The word itself may remain as visible text. What must not appear is the raw quote after it,
  // which would make it an attribute.
  EXPECT_FALSE(text::contains(html, "onmouseover='"));
  EXPECT_FALSE(text::contains(html, "onclick='alert"));
  EXPECT_TRUE(text::contains(html, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&gt;"));
  EXPECT_TRUE(text::contains(
      html,
      "<a href='https://ok.example/?a=1&amp;b=&quot;2&quot;&#39;&lt;x&gt;' target='_blank' "
      "rel='noopener noreferrer'>原帖</a>"));
  // The one web link of the signal library and the one of the evidence.
  EXPECT_EQ(occurrences(html, "<a "), 2u);
  // Every data value stays inside its element: the document has exactly its own tags.
  EXPECT_EQ(occurrences(html, "<div class='card'>"),
            occurrences(build_html(small_data(), false), "<div class='card'>"));
  EXPECT_EQ(occurrences(html, "<title>"), 1u);
}

TEST(HtmlReport, SectionsInOrder) {
  EXPECT_EQ(h2s(build_html(small_data(), false)),
            (std::vector<std::string>{"一、本期结论（先看这几条）", "二、先做这 3 件事",
                                      "三、机会排行榜", "四、机会详情", "五、主动砍掉的方向",
                                      "六、信号库", "七、本轮新机会候选（每次扫描会变）"}));
}

TEST(HtmlReport, ExternalVariantLeavesOutInternalSections) {
  std::string html = build_html(small_data(), true);
  // The fifth section is left out and the later ones keep their numerals, so the list goes from 四
  // to 六.
  EXPECT_EQ(h2s(html), (std::vector<std::string>{"一、本期结论（先看这几条）", "二、先做这 3 件事",
                                                 "三、机会排行榜", "四、机会详情", "六、信号库",
                                                 "七、本轮新机会候选（每次扫描会变）"}));
  // Headings alone do not prove the omission: scores and verdicts also appear as table columns and
  // inside the card details, so those words are looked for separately.
  for (const char* internal : {"<th>评分</th>", "<th>裁决</th>", "红队警告", "<h4>评分</h4>",
                               "裁决理由", "通用聊天机器人"}) {
    EXPECT_FALSE(text::contains(html, internal)) << internal;
  }
  EXPECT_TRUE(text::contains(html, "对外版：已省略内部评分、风险提示与淘汰清单。"));
  EXPECT_TRUE(text::contains(html, "仅供参考 · 对外版 · 生成于 2026-03-17 09:30</div>"));
}

TEST(HtmlReport, RankingAndDetails) {
  std::string html = build_html(small_data(), false);
  // The grade appears twice, as the text S and in lower case as a class of the cell.
  EXPECT_TRUE(text::contains(html,
                             "<td class='score s'>73.5 S</td><td><span class='verdict "
                             "build_now'>立刻做</span></td>"));
  EXPECT_TRUE(text::contains(html, "<title>小狐 · 2026-03-15</title>"));
  EXPECT_TRUE(text::contains(html, "技术栈：Python；工期 5 天"));
  EXPECT_TRUE(text::contains(html, "工期 7-14 天"));
  EXPECT_TRUE(text::contains(html, "砍掉的 55.0 <span"));
  EXPECT_FALSE(text::contains(html, "砍掉的 54.5 <span"));
  EXPECT_TRUE(text::contains(html,
                             "<div class='stat'><b>2</b><span>值得动手的机会</span></div>"
                             "<div class='stat'><b>2</b><span>被红队砍掉</span></div>"));
}

TEST(HtmlReport, EscapesTheFiveCharacters) {
  EXPECT_EQ(_esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  // Text that already looks escaped is escaped again, so it shows exactly as it was entered. The
  // ampersand must not be replaced after the others, or "&lt;" would turn into "&amp;lt;".
  EXPECT_EQ(_esc("中文 &amp;"), "中文 &amp;amp;");
}

}  // namespace
}  // namespace fennix::report
