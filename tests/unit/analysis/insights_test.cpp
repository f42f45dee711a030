/*
 * Checks the Markdown conclusion drawn from the signals of a scan and the stored cards, along with
 * its parts: theme counts, new candidates, matching cards and the answer of a language model.
 * Cards come through a loader callback, so a test can hand in fixed cards, a loader that throws or
 * an empty one, and a conclusion is expected in each case. Whole texts are compared with fixture
 * files, while the smaller tests pin order, limits, shortening and fallbacks. build prefers the
 * model's answer and returns the text of rule_conclusion when the model gives nothing usable.
 */
#include "analysis/insights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/text.h"

namespace fennix::insights {
namespace {

std::string fixture_path(const std::string& name) {
  return std::string(FENNIX_TEST_DATA) + "/insights/" + name;
}

std::string read_text(const std::string& path) {
  // Binary mode keeps the bytes as they are, so line endings count in the comparison. A file that
  // can't be opened gives an empty string, and a missing .md then shows up as a mismatch.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

CardLoader cards_of(Json cards) {
  // The loader owns the cards and returns a copy on each call, so it can be called more than once.
  return [cards = std::move(cards)] { return cards; };
}

CardLoader failing_store() {
  // The return type has to be written out: the body only throws, and the lambda would otherwise
  // return void and not fit a CardLoader.
  return []() -> Json { throw std::runtime_error("database is locked"); };
}

Json signal(std::string title, int score = 10) {
  return {{"title", std::move(title)}, {"signal_score", score}};
}

std::vector<std::string> lines_of(const std::string& text) { return text::split(text, "\n"); }

// Compares whole lines, so extra text before or after the expected words counts as a miss.
bool has_line(const std::string& text, const std::string& line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each case is a scan (input JSON) and the conclusion it must give, line by line.
class RuleConclusionFixture : public testing::TestWithParam<const char*> {};

TEST_P(RuleConclusionFixture, MatchesExpectedMarkdown) {
  std::string name = GetParam();
  auto input = json::read_file(fixture_path(name + ".json"));
  ASSERT_TRUE(input) << name;
  const Json& cards = (*input)["cards"];
  // A string in place of the card list marks a scan whose store is down.
  CardLoader loader = cards.is_string() ? failing_store() : cards_of(cards);
  std::string got =
      rule_conclusion(loader, (*input)["signals"], (*input)["mode"].get<std::string>(),
                      (*input)["keywords"].get<std::vector<std::string>>(),
                      (*input)["window_desc"].get<std::string>());
  std::string expected = read_text(fixture_path(name + ".md"));
  auto got_lines = lines_of(got);
  auto expected_lines = lines_of(expected);
  // Comparing line by line first makes a failure name the first line that differs. The comparison
  // of the full texts after the loop is still needed, as it catches a text that is only longer or
  // shorter.
  for (size_t i = 0; i < std::min(got_lines.size(), expected_lines.size()); ++i) {
    ASSERT_EQ(got_lines[i], expected_lines[i]) << name << ".md line " << i + 1;
  }
  EXPECT_EQ(got, expected);
}

// Each name needs both a .json input and a .md result in the insights folder.
INSTANTIATE_TEST_SUITE_P(Scans, RuleConclusionFixture,
                         testing::Values("empty_scan", "empty_scan_store_down", "keyword_scan",
                                         "no_theme"));

TEST(RuleConclusion, ShortensPainTo160InSignalsAnd100InCandidatesAtAWordEnd) {
  std::string pain;
  for (int i = 0; i < 40; ++i) pain += "word ";  // 200 characters
  Json signals = {{{"title", "invoice"}, {"pain", pain}, {"signal_score", 5}}};
  std::string out = rule_conclusion({}, signals, "auto", {}, "最近 7 天");
  // The 154 characters kept are 31 words with 30 spaces, and the 94 in the candidate are 19 words
  // with 18 spaces. The cut falls at the end of a word, drops the space after it and adds the
  // ellipsis.
  EXPECT_TRUE(has_line(out, "   - 痛点：" + pain.substr(0, 154) + "…"));
  EXPECT_TRUE(has_line(out, "   - 原话证据：" + pain.substr(0, 94) + "…"));
}

std::vector<std::string> quoted_names(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = text.find("「"); at != std::string::npos; at = text.find("「", at + 1)) {
    size_t end = text.find("」", at);
    if (end == std::string::npos) break;
    // The opening bracket takes 3 bytes in UTF-8, so the name starts at at + 3. With brackets at
    // 10 and 19 the name is the 6 bytes from 13 to 18. An opening bracket without a closing one
    // ends the search.
    out.push_back(text.substr(at + 3, end - at - 3));
  }
  return out;
}

// What the interface shows: the names of its screens and buttons are written in these files.
std::string interface_text() {
  std::string all = read_text(std::string(FENNIX_SOURCE_DIR) + "/fennix/static/index.html");
  // The order in which the files are visited is not fixed, which does no harm because the text is
  // only searched for names.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::string(FENNIX_SOURCE_DIR) + "/fennix/static"))
    if (entry.path().extension() == ".js" && !text::contains(entry.path().string(), "vendor"))
      all += read_text(entry.path().string());
  return all;
}

// One scan with a hot-list entry ranked first, two themes sharing their best post, a theme
// known only from a hot list, and no keyword section (an automatic scan).
TEST(RuleConclusion, NumberedWithoutGapsEachQuoteOnceHotListsAsTrendsAndOnlyRealScreens) {
  // The entry with score 90 names invoices but comes from a hot list, so it may not be quoted. The
  // post with score 80 fits both the invoice and the reconciliation theme, and the one with score
  // 50 fits only the second. The last entry is the only source for its theme.
  Json signals = Json::array({
      {{"title", "发票热搜：电子发票太多"},
       {"source", "weibo"},
       {"platform", "微博热搜"},
       {"signal_score", 90}},
      {{"title", "每月发票和对账要两天"},
       {"pain_zh", "每月发票和对账要两天"},
       {"source", "v2ex"},
       {"signal_score", 80}},
      {{"title", "对账太慢了"},
       {"pain_zh", "对账太慢了"},
       {"source", "v2ex"},
       {"signal_score", 50}},
      {{"title", "跨境电商卖家热榜"},
       {"pain_zh", "跨境电商卖家热议"},
       {"source", "douyin"},
       {"platform", "抖音热榜"},
       {"signal_score", 40}},
  });
  Json cards = Json::array({{{"id", "c1"}, {"name_zh", "发票对账助手"}}});
  std::string out = rule_conclusion(cards_of(cards), signals, "auto", {}, "最近 7 天");

  const char* numerals[] = {"一", "二", "三", "四", "五", "六", "七", "八"};
  size_t n = 0;
  std::vector<std::string> quotes;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with("### ")) {
      ASSERT_LT(n, std::size(numerals)) << line;
      // The numeral moves on with each heading, so a skipped, repeated or misplaced number fails
      // here.
      EXPECT_TRUE(line.starts_with(std::string("### ") + numerals[n++] + "、")) << line;
    }
    if (line.starts_with("   - 原话证据：")) quotes.push_back(line);
  }
  EXPECT_EQ(n, 7u);  // no keyword section, nothing skipped in the numbering
  // The invoice theme takes the post with score 80. That is also the best post for reconciliation,
  // but it has been used, so that theme quotes the one with score 50.
  EXPECT_EQ(quotes, (std::vector<std::string>{"   - 原话证据：每月发票和对账要两天",
                                              "   - 原话证据：对账太慢了"}));
  EXPECT_TRUE(has_line(out, "   - 趋势线索（热榜话题，不是用户原话）：跨境电商卖家热议"));

  const std::string shown = interface_text();
  // Brackets also surround card names, theme names and first steps, which are data and need not
  // occur in the interface. These strings are collected so that only the remaining names are
  // looked up there.
  std::vector<std::string> data = {"发票对账助手"};
  const Json fixture = *json::read_file(fixture_path("keyword_scan.json"));
  for (const Json& card : fixture["cards"]) data.push_back(card.value("name_zh", ""));
  for (const Theme& theme : THEMES) data.emplace_back(theme.name);
  for (const auto& [theme, tpl] : CANDIDATE_TPL) data.emplace_back(tpl.first_step);
  for (const std::string& text : {out, read_text(fixture_path("keyword_scan.md")),
                                  read_text(fixture_path("empty_scan.md"))}) {
    for (const std::string& name : quoted_names(text)) {
      bool is_data = std::any_of(data.begin(), data.end(),
                                 [&](const std::string& d) { return text::contains(d, name); });
      // Scan keywords are skipped as well: the text must have a keyword label, and the bracketed
      // name must be followed directly by a full-width colon.
      if (is_data ||
          (text::contains(text, "关键词：") && text::contains(text, "「" + name + "」：")))
        continue;
      EXPECT_TRUE(text::contains(shown, name)) << "「" << name << "」 is no screen or button";
    }
  }
}

TEST(RuleConclusion, PlanFallsBackToTopSignalPainWithoutCandidateOrCard) {
  // Neither signal belongs to a theme and the store fails, so there is no candidate or card to
  // plan with. The signal with score 9 wins although it comes second, and its pain_zh is taken
  // before its pain.
  Json signals = {
      {{"title", "婚礼"}, {"pain", "低分的痛点"}, {"signal_score", 1}},
      {{"title", "跟拍"},
       {"pain", "另一条"},
       {"pain_zh", "婚礼跟拍报价差好几倍，不知道怎么选，每家都说自己最便宜，最后一问全是套路"},
       {"signal_score", 9}},
  };
  std::string out = rule_conclusion(failing_store(), signals, "keyword", {}, "最近 7 天");
  // The project name is the first 30 characters of the pain, cut without an ellipsis.
  EXPECT_TRUE(
      has_line(out, "**目标项目：** 婚礼跟拍报价差好几倍，不知道怎么选，每家都说自己最便宜，最后"));
  EXPECT_TRUE(has_line(out,
                       "- **MVP 做什么：** 先做一个最小可用版本：把用户最痛的那一步自动化，"
                       "其它先不做。"));
  EXPECT_TRUE(has_line(out,
                       "- **先验证什么：** 48 小时内做 1 页落地页 + 私信 20 个目标用户，"
                       "收到 1 个预付或 2 个明确意向再开发"));
  // A keyword scan without keywords has no keyword section and no keyword label.
  EXPECT_TRUE(has_line(out, "- **模式**：关键词扫描（你给方向）"));
  EXPECT_FALSE(has_line(out, "### 三、关键词命中情况"));
}

TEST(Themes, CountEachThemeOncePerSignalInFirstCountedOrder) {
  struct Case {
    const char* what;
    Json signals;
    std::vector<std::pair<std::string, int>> expected;
  };
  // In the first case invoice occurs twice but counts once, and "again" counts for the AI theme
  // because of the "ai" inside it. In the tie both themes reach 2, and the AI theme leads because
  // the first signal counted it, although the table lists invoices earlier. A value that is not a
  // list gives no themes.
  const Case cases[] = {
      {"one signal, two themes: table order",
       Json::array({signal("invoice report, invoice again")}),
       {{"发票 / 单据 / 录入", 1}, {"报表 / 数据", 1}, {"AI 工具", 1}}},
      {"short words match inside longer ones",
       Json::array({signal("the team leader")}),
       {{"获客 / 营销", 1}}},
      {"ties keep the order of first counting",
       Json::array({signal("ask claude"), signal("发票 pile"), signal("发票 again")}),
       {{"AI 工具", 2}, {"发票 / 单据 / 录入", 2}}},
      {"at most six",
       Json::array({signal("发票 对账 客服 报表 批量 获客 电商 代码 模型 迁移 外包")}),
       {{"发票 / 单据 / 录入", 1},
        {"对账 / 财务", 1},
        {"客服 / 沟通", 1},
        {"报表 / 数据", 1},
        {"自动化 / 工作流", 1},
        {"获客 / 营销", 1}}},
      {"no theme", Json::array({signal("婚礼跟拍")}), {}},
      {"not a list", Json(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(_themes(c.signals), c.expected) << c.what;
}

TEST(Themes, EveryThemeHasItsCandidateTemplate) {
  // Equal sizes plus a hit for every theme also rule out a template without a theme, given that
  // theme names are distinct.
  EXPECT_EQ(CANDIDATE_TPL.size(), THEMES.size());
  for (const Theme& theme : THEMES) EXPECT_TRUE(CANDIDATE_TPL.contains(theme.name)) << theme.name;
}

TEST(NewCandidates, BestSignalOfTheThemeIsTheEvidence) {
  // Three signals name invoices, and two of them count as paying, L3 and L2 but not L1. Two share
  // the top score of 50, and the earlier one supplies the pain, address and platform. The report
  // signal scores 90 but is alone in its theme, so with a limit of 1 the theme with more signals
  // is kept.
  Json signals = {
      {{"title", "invoice low"},
       {"pain", "low"},
       {"signal_score", 10},
       {"money_level", "L3_paying"}},
      {{"title", "invoice high"},
       {"pain", std::string(150, 'p')},
       {"url", "https://a/1"},
       {"platform", "HN"},
       {"signal_score", 50},
       {"money_level", "L2_explicit_wtp"}},
      {{"title", "invoice tie"},
       {"pain_zh", "并列"},
       {"signal_score", 50},
       {"money_level", "L1_time_cost"}},
      {{"title", "report"}, {"signal_score", 90}},
  };
  Json expected = Json::array({{
      {"theme", "发票 / 单据 / 录入"},
      {"name", "单据识别/自动录入小工具"},
      {"persona", "小事务所/小公司财务"},
      {"pricing", "¥199–999/月"},
      {"first_step", "先做「拍照→台账」一步，找 5 家小所代录验证"},
      {"count", 3},
      {"paying", 2},
      {"pain", std::string(139, 'p') + "…"},  // one word too long for the room: cut after all
      {"url", "https://a/1"},
      {"platform", "HN"},
      {"hot_list", false},
  }});
  EXPECT_EQ(new_candidates(signals, 1), expected);
  EXPECT_EQ(new_candidates(signals).size(), 2u);
  EXPECT_EQ(new_candidates(Json::array()), Json::array());
}

Json card(std::string id, Json fields, int score) {
  Json scores = Json::object();
  // One value for all eight scores makes the total easy to foresee: 5 throughout gives the 50.0
  // checked below.
  for (const char* key : {"pay_willingness", "supply_gap", "pain_frequency", "solo_feasibility",
                          "ai_leverage", "moat", "speed_to_cash", "distribution"}) {
    scores[key] = score;
  }
  fields["id"] = std::move(id);
  fields["scores"] = scores;
  return fields;
}

TEST(MatchOpportunities, CountsWholeTokensAndShortSubstrings) {
  Json signals = {{{"title", "Shopify sellers hate inventory sync 库存同步太慢"}}};
  Json cards = {
      card("many", {{"name_zh", "Shopify Inventory Sellers"}, {"one_liner_zh", "hate sync 库存"}},
           5),
      card("none", {{"name_zh", "Invoice 工具"}, {"category", "ops"}}, 9),
      // "seller" is neither a whole signal token nor short enough to count inside one.
      card("short", {{"name_zh", "seller"}, {"category", "同步"}}, 9),
  };
  auto matches = _match_opportunities(cards_of(cards), signals);
  ASSERT_EQ(matches.size(), 2u);
  // Hits decide before the total: this card has six hits and scores of 5, and it stands ahead of a
  // card with one hit and scores of 9. The card that shares nothing with the signal is dropped.
  EXPECT_EQ(matches[0].card["id"], "many");
  EXPECT_EQ(matches[0].hits, 6);
  // Six words match, but only the first four in sorted order are listed, so sync and 库存 are
  // counted without being shown.
  EXPECT_EQ(matches[0].words,
            (std::vector<std::string>{"hate", "inventory", "sellers", "shopify"}));
  EXPECT_EQ(matches[0].card["total"], 50.0);
  EXPECT_EQ(matches[1].card["id"], "short");
  EXPECT_EQ(matches[1].words, (std::vector<std::string>{"同步"}));

  // A loader that throws and an empty one both give no matches, and the exception does not reach
  // the caller.
  EXPECT_TRUE(_match_opportunities(failing_store(), signals).empty());
  EXPECT_TRUE(_match_opportunities({}, signals).empty());
  EXPECT_EQ(_match_opportunities(cards_of(cards), signals, 1).size(), 1u);
}

TEST(BuildConclusion, UsesTheModelAnswerAndFallsBackToTheRules) {
  Json settings = {{"llm_model", "qwen"}};
  Json signals = {{{"title", "invoice"}, {"signal_score", 5}}};
  std::vector<std::string> keywords = {"发票"};
  std::string rules = rule_conclusion(failing_store(), signals, "keyword", keywords, "最近 7 天");

  // The checks inside the callback prove nothing if it is never called, so the flag records that
  // it was.
  bool asked = false;
  ModelConclusion answering = [&](const Json& s, const Json& sigs, std::string_view mode,
                                  const std::vector<std::string>& kws, std::string_view window) {
    asked = true;
    EXPECT_EQ(s, settings);
    EXPECT_EQ(sigs, signals);
    EXPECT_EQ(mode, "keyword");
    EXPECT_EQ(kws, keywords);
    EXPECT_EQ(window, "最近 7 天");
    return std::optional<std::string>("  ①一句话总判断。\n");
  };
  // The answer is trimmed before it goes under the heading, and the result ends with a single line
  // break.
  EXPECT_EQ(build(failing_store(), settings, signals, "keyword", keywords, "最近 7 天", answering),
            "## 本次扫描结论（AI）\n\n①一句话总判断。\n");
  EXPECT_TRUE(asked);

  // An empty callback, no value, an answer of whitespace only and an exception must all lead to
  // exactly the text of the rules. The variadic lambdas accept the five arguments without naming
  // them.
  const std::pair<const char*, ModelConclusion> failing[] = {
      {"no model", {}},
      {"no answer", [](auto&&...) { return std::optional<std::string>(); }},
      {"blank answer", [](auto&&...) { return std::optional<std::string>(" \n "); }},
      {"model down",
       [](auto&&...) -> std::optional<std::string> { throw std::runtime_error("refused"); }},
  };
  for (const auto& [what, model] : failing) {
    EXPECT_EQ(build(failing_store(), settings, signals, "keyword", keywords, "最近 7 天", model),
              rules)
        << what;
  }
}

TEST(AiConclusion, TheModelIsSentEachSignalsScore) {
  Json signals = {{{"id", "a"}, {"pain_zh", "对账"}, {"signal_score", 71}},
                  {{"id", "b"}, {"pain", "invoices"}, {"signal_score", 40}}};
  std::string prompt;
  ModelFn model = [&](const std::string& p, int) {
    prompt = p;
    return std::string("结论");
  };
  EXPECT_EQ(ai_conclusion(model, signals, "auto", {}, "最近 7 天"), "结论");
  size_t data = prompt.find("信号数据：");
  ASSERT_NE(data, std::string::npos);
  // Everything after the marker is parsed as JSON, so the prompt has to end with the signal data;
  // any words behind it would make the parse throw.
  Json sent = Json::parse(prompt.substr(data + std::string("信号数据：").size()));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["score"], 71);
  EXPECT_EQ(sent[1]["score"], 40);
  // The second signal has no pain_zh, so its pain is sent instead.
  EXPECT_EQ(sent[1]["pain"], "invoices");
}

}  // namespace
}  // namespace fennix::insights
