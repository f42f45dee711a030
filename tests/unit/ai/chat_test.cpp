/*
 * Checks which path the assistant takes for a question and what it shows on each: canned text, the
 * day's conclusion, a model's reply, or quotes from signals and search results. A test fills a
 * Library with callbacks, may serve search hits from the local web fake, and chooses between a
 * fake model and a setting without a key. The question goes through answer(), or straight to
 * free_answer() and the underscore helpers, and the checks read mode, answer and sources from the
 * returned JSON. Where a model takes part, the prompt it received is often checked as well.
 */
#include "ai/chat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "ai/llm.h"
#include "support/endpoints_override.h"
#include "support/fake_openai.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace fennix::chat {
namespace {

using testing::FakeOpenAI;
using testing::FakeUpstream;

// A library of no cards and these signals; the other readers read as nothing.
Library library_of(Json signals) {
  Library lib;
  lib.cards = [] { return Json::array(); };
  // The signals are moved into the callback, so the library does not depend on the caller's value;
  // each call returns a fresh copy.
  lib.signals = [signals = std::move(signals)] { return signals; };
  return lib;
}

// Gives each test its own folder, web fake and empty library. web_ must stay declared before
// endpoints_, which takes its address during construction and is destroyed before it.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LOCALAPPDATA", (tmp_.path() / "local").c_str(), 1); }
  void TearDown() override { llm::clear_runtime(); }

  // Every search engine answers from `web_`; none has results unless a test serves some.
  void no_model() { llm::set_runtime(llm::ModelConfig{"https://remote.example/v1", "", "m", ""}); }
  // The route registered last answers, so a second call within a test replaces the hits of the
  // first.
  void serve_hn(const Json& hits) {
    web_.on("GET", "/api/v1/search", FakeUpstream::json({{"hits", hits}}));
  }

  testing::TempDir tmp_;
  FakeUpstream web_;
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(web_.base());
  Library empty_library_ = library_of(Json::array());
};

TEST_F(ChatTest, CannedAndGreetingQuestionsNeverCallTheModel) {
  // A working model is set up on purpose: the empty chat list at the end then shows that these
  // questions were answered without it, not that no model was available.
  FakeOpenAI model;
  llm::RuntimeScope scope({model.base(), "sk-key", "m", ""});
  // Two cases pin how loosely questions match: "which one" contains the letters "hi" and gets the
  // greeting, and 验证码收不到, about a code that does not arrive, contains 验证 and gets the text on
  // validating a direction.
  const struct {
    std::string question, mode, starts;
  } cases[] = {
      {"怎么用", "local", "使用顺序只有 5 步："},
      {"hi", "rule", "我是Tolvane的雷达助手。"},
      {"which one", "rule", "我是Tolvane的雷达助手。"},
      {"验证码收不到", "local", "验证一个方向，不要先写代码"},
      {"数据从哪来", "local", "Tolvane的信号来源分三层："},
  };
  for (const auto& c : cases) {
    Json out = answer(empty_library_, c.question);
    EXPECT_EQ(out["mode"], c.mode) << c.question;
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the canned text may change freely.
    EXPECT_EQ(out["answer"].get<std::string>().rfind(c.starts, 0), 0u) << c.question;
  }
  EXPECT_TRUE(model.chats().empty());
}

TEST_F(ChatTest, WithoutModelOrResultsTheAnswerSaysSoInsteadOfGuessing) {
  no_model();
  // Nothing is left to answer from: no model, no cards or signals, and a web fake that has no
  // routes.
  Json out = answer(empty_library_, "量子纠缠的原理");
  EXPECT_EQ(out["mode"], "local");
  EXPECT_EQ(out["answer"].get<std::string>().rfind(
                "这次没有检索到公开结果（搜索源暂时没有返回内容）。", 0),
            0u)
      << out["answer"];
  EXPECT_TRUE(out["sources"].empty());
}

TEST_F(ChatTest, AModelAnswerKeepsOnlyLinksToTheRetrievedSources) {
  serve_hn(Json::array({{{"objectID", "1"},
                         {"title", "I hate manual invoice reconciliation, would pay for a tool"},
                         {"url", "https://real.example.com/post"},
                         {"story_text", "Spending hours every week on invoices by hand."},
                         {"points", 50}}}));
  FakeOpenAI model;
  // One link points to the served hit and the other to an address no search returned. The first
  // must survive; the second keeps its words, loses its address and gains a note.
  model.reply(
      "看[原帖](https://real.example.com/post)，还有[编的](https://invented.example.com/x)。"
      "这是一个足够长的回答。");
  llm::RuntimeScope scope({model.base(), "sk-key", "m", ""});
  Json out = answer(empty_library_, "invoice reconciliation tool");
  ASSERT_EQ(out["mode"], "ai") << out.dump();
  std::string text = out["answer"];
  EXPECT_NE(text.find("[原帖](https://real.example.com/post)"), std::string::npos) << text;
  EXPECT_NE(text.find("编的（来源未提供，已移除链接）"), std::string::npos) << text;
  EXPECT_EQ(out["provider"], "local");
  EXPECT_FALSE(out["sources"].empty());
  std::string prompt = model.chats()[0].json()["messages"][0]["content"];
  // Results are numbered from 1 under their heading, title first.
  EXPECT_NE(prompt.find("搜索结果：\n1. I hate manual invoice"), std::string::npos) << prompt;
}

// The day's conclusion with two candidates, hot topics of both regions, and a scan summary.
Library daily_library(std::function<Json()> daily) {
  // The day's conclusion comes in as a function rather than a value so that a test can pass one
  // that throws.
  Library lib = library_of(Json::array());
  lib.scan_summary = [] { return std::string("上次扫描：发票对账抱怨最多。"); };
  lib.daily = std::move(daily);
  // Renders just the number of projects, which keeps the expected answers short and exact.
  lib.daily_markdown = [](const Json& d) {
    return "# 今日结论\n\n共 " + std::to_string(d["projects"].size()) + " 个方向";
  };
  lib.hot_brief = [] {
    Json cn = Json::array(), intl = Json::array();
    // Four topics per region, one more than the prompt takes, so that a test can see the cut after
    // the third.
    for (int i = 1; i <= 4; ++i) {
      cn.push_back({{"title", "国内热点" + std::to_string(i)},
                    {"url", "https://cn.example/" + std::to_string(i)}});
      intl.push_back({{"title", "intl hot " + std::to_string(i)},
                      {"url", "https://intl.example/" + std::to_string(i)}});
    }
    return Json{{"cn", cn}, {"intl", intl}};
  };
  return lib;
}

Json two_projects() {
  return {{"projects",
           Json::array({{{"name", "对账代办"}, {"why", "抱怨多"}, {"pricing", "¥299/月"}},
                        {{"name", "客服话术"}, {"why", "重复劳动"}, {"pricing", "¥99/月"}}})}};
}

TEST_F(ChatTest, TheDailyPathWithoutAModelShowsTheDaysConclusionAndTheScanOnlyWhenAskedFor) {
  no_model();
  Library lib = daily_library(two_projects);
  Json out = answer(lib, "这期有什么值得做的");
  EXPECT_EQ(out["mode"], "daily");
  EXPECT_EQ(out["answer"], "# 今日结论\n\n共 2 个方向");
  // This question names the scan, so the scan summary follows the conclusion after a separator;
  // the question before it did not, and got the conclusion alone.
  EXPECT_EQ(
      answer(lib, "最近扫描结论说了什么")["answer"],
      "# 今日结论\n\n共 2 个方向\n\n---\n\n## 最近一次扫描结论\n\n上次扫描：发票对账抱怨最多。");
  lib.scan_summary = nullptr;  // a site visitor never sees the owner's scan
  EXPECT_EQ(answer(lib, "最近扫描结论说了什么")["answer"], "# 今日结论\n\n共 2 个方向");

  // Without the day's conclusion the question takes the other paths.
  Library failing = daily_library([]() -> Json { throw std::runtime_error("no daily yet"); });
  // The exception must not reach the caller: the question is answered in another mode.
  EXPECT_NE(answer(failing, "这期有什么值得做的")["mode"], "daily");
}

TEST_F(ChatTest, TheDailyPathWithAModelWritesFromCandidatesHotTopicsAndResults) {
  serve_hn(Json::array({{{"objectID", "1"},
                         {"title", "Invoice reconciliation is painful, would pay"},
                         {"url", "https://real.example.com/post"},
                         {"points", 9}}}));
  FakeOpenAI model;
  // The reply links both a search hit and a hot topic that stood in the prompt. Being in the
  // prompt is not enough to keep a link; it must belong to a retrieved result.
  model.reply(
      "第一，对账代办最值得做，见[原帖](https://real.example.com/post)；"
      "第二看[热点](https://cn.example/1)。按机会大小排序，先收预付再动手。");
  llm::RuntimeScope scope({model.base(), "sk-key", "m", ""});
  Json out = answer(daily_library(two_projects), "这期推荐做什么 invoice");
  ASSERT_EQ(out["mode"], "ai") << out.dump();
  std::string text = out["answer"];
  EXPECT_NE(text.find("[原帖](https://real.example.com/post)"), std::string::npos) << text;
  EXPECT_EQ(text.find("](https://cn.example/1)"), std::string::npos)
      << "a hot topic is context, not a retrieved source: " << text;
  // One hit was served, and the hot topics do not count as sources.
  EXPECT_EQ(out["sources"].size(), 1u);

  std::string prompt = model.chats().at(0).json()["messages"][0]["content"];
  for (const char* part :
       {"用户问题：这期推荐做什么 invoice", "今日候选：\n- 对账代办 | 抱怨多 | ¥299/月\n- 客服话术",
        "今日热点：\n[热点] 国内热点1 | https://cn.example/1",
        "[热点] intl hot 3 | https://intl.example/3",
        "实时联网搜索结果：\n1. Invoice reconciliation is painful"})
    EXPECT_NE(prompt.find(part), std::string::npos) << part << "\n" << prompt;
  EXPECT_EQ(prompt.find("国内热点4"), std::string::npos) << "three hot topics per region";

  // A reply of 50 characters or fewer gives the day's conclusion instead.
  model.reply("太短了。");
  Json short_reply = answer(daily_library(two_projects), "这期还有什么值得做");
  EXPECT_EQ(short_reply["mode"], "daily");
  EXPECT_EQ(short_reply["answer"], "# 今日结论\n\n共 2 个方向");
}

TEST_F(ChatTest, WithAModelButNoResultsOnlyAReplyLongerThanTwentyCharactersIsShown) {
  FakeOpenAI model;
  llm::RuntimeScope scope({model.base(), "sk-key", "m", ""});
  const std::string twenty = "先确认定义，再找三个真实用户问清楚细节。";  // 20 characters
  ASSERT_EQ(text::length(twenty), 20u);
  // Exactly at the limit: 20 characters are still too few, so the text that reports no results is
  // shown instead.
  model.reply(twenty);
  Json out = answer(empty_library_, "量子纠缠的原理");
  EXPECT_EQ(out["mode"], "local") << out.dump();
  EXPECT_EQ(out["answer"].get<std::string>().rfind("这次没有检索到公开结果", 0), 0u) << out.dump();
  EXPECT_EQ(model.chats().size(), 1u) << "the model was asked; its reply was too short";

  // The added words take the reply past 20 characters. Its link has no retrieved source behind it,
  // as the search found nothing.
  model.reply(twenty + "看[这里](https://invented.example/x)。");
  out = answer(empty_library_, "暗物质的原理");
  ASSERT_EQ(out["mode"], "ai") << out.dump();
  // The link is reduced to its words with a note, and a closing remark tells the user that no
  // public source was found.
  EXPECT_EQ(out["answer"], twenty +
                               "看这里（来源未提供，已移除链接）。\n\n（本次未检索到公开来源，以上"
                               "为方法性建议，请自行核实。）");
  EXPECT_TRUE(out["sources"].empty());
  std::string prompt = model.chats().back().json()["messages"][0]["content"];
  // Without results the model gets a different prompt, which opens with the question and asks for
  // advice on method.
  EXPECT_EQ(prompt.rfind("你是助手。用户问：暗物质的原理。请给出方法性回答", 0), 0u) << prompt;
}

TEST_F(ChatTest, FollowUpsAreMergedWithThePreviousQuestion) {
  // The last entry is a bare string instead of a message object, and merging must get past it to
  // the user's question.
  Json history = Json::array({{{"role", "user"}, {"content", "电商卖家最痛的是什么"}},
                              {{"role", "assistant"}, {"content", "……"}},
                              "junk"});
  // A short follow-up makes no sense alone, so it is joined to the last user question; the
  // assistant's turn in between is passed over.
  EXPECT_EQ(_merge_followup("详细一点", history), "电商卖家最痛的是什么；追问：详细一点");
  // A question that names its own subject stays as it is, even with a history.
  EXPECT_EQ(_merge_followup("跨境电商卖家的库存管理工具有哪些", history),
            "跨境电商卖家的库存管理工具有哪些");
  // Asking the same question again must not join it to itself.
  EXPECT_EQ(_merge_followup("电商卖家最痛的是什么", history), "电商卖家最痛的是什么");
  EXPECT_EQ(_merge_followup("详细一点", Json()), "详细一点");
}

TEST_F(ChatTest, KeywordsAndIntent) {
  // A run of Chinese text is cut into pieces of four characters, and the rest forms the last one:
  // seven give 4 + 3.
  EXPECT_EQ(_tokens("一二三四五六七"), (std::vector<std::string>{"一二三四", "五六七"}));
  // 分析, 机会 and the two-letter "ab" are dropped as keywords, while a hyphenated word stays whole.
  EXPECT_EQ(_tokens("分析 ab invoice-tool 机会"), (std::vector<std::string>{"invoice-tool"}));

  const std::string padding(60, 'x');
  // The scores add up by topic. Asking for contact on top of the price raises 32 to 56, and 60
  // characters of padding raise that by 5 to 61. Padding alone gives 13, so length by itself stays
  // cold. The levels change somewhere between 22 and 32 and between 32 and 56.
  const struct {
    std::string question;
    int score;
    std::string level;
  } cases[] = {{"多少钱", 32, "warm"},
               {"价格多少，加个微信", 56, "hot"},
               {padding, 13, "cold"},
               {"价格微信" + padding, 61, "hot"},
               {"安全吗", 22, "cold"}};
  for (const auto& c : cases) {
    Intent intent = intent_score(c.question);
    EXPECT_EQ(intent.score, c.score) << c.question;
    EXPECT_EQ(intent.level, c.level) << c.question;
  }
  // Labels name the topics found, price before contact; the extra points for length add no label.
  EXPECT_EQ(intent_score("价格微信" + padding).labels,
            (std::vector<std::string>{"price", "contact"}));
}

TEST_F(ChatTest, TheFreePathAnswersBusinessQuestionsFromTheLibraryWithoutTheHeadLine) {
  Json out = free_answer("有什么赚钱的项目", &empty_library_);
  EXPECT_EQ(out["mode"], "local");
  // With no cards in the library, the opening is followed directly by the closing advice, with no
  // list between them.
  EXPECT_EQ(out["answer"],
            "按你库里的数据，最值得先看的是：\n\n一起只推进 1-2 个；先按 48 "
            "小时验证实验去卖，别先写代码。");
}

// Every canned text points at screens and buttons the interface has.
TEST_F(ChatTest, CannedTextsNameOnlyScreensThatExist) {
  // The names a canned text may put in 「」. A text that quotes a new screen or button needs its
  // name added here, and a renamed one must change in both places.
  const std::set<std::string> real = {"雷达",           "扫描",           "今日",
                                      "趋势",           "助手",           "报告",
                                      "设置",           "体检",           "设置 → AI 模型连接",
                                      "AI 红队找茬",    "联网查竞品价格", "生成卖点素材",
                                      "打开验证落地页", "落地页留资",     "验证实验",
                                      "已放弃",         "收藏",           "退出所有设备"};
  const std::vector<std::string> gone = {"机会地图", "盲盒", "打卡", "作战室", "执行看板", "问 AI"};
  // One question per canned row, then the greeting.
  for (const char* question : {"数据从哪来", "怎么用", "你能做什么", "怎么验证", "没有key", "隐私",
                               "恢复码", "报告", "机会卡", "hi"}) {
    std::string text = answer(empty_library_, question)["answer"];
    for (const std::string& name : gone) EXPECT_FALSE(text::contains(text, name)) << question;
    // Each bracket takes three bytes in UTF-8, hence the 3s. For 「雷达」 at 0 the closing bracket is
    // at 9, so the name starts at byte 3 and is 9 - 0 - 3 = 6 bytes long.
    for (size_t at = text.find("「"); at != std::string::npos; at = text.find("「", at + 1)) {
      size_t end = text.find("」", at);
      // Must stop the test here: without a closing bracket, end would be npos and the length below
      // meaningless.
      ASSERT_NE(end, std::string::npos) << question;
      std::string name = text.substr(at + 3, end - at - 3);
      EXPECT_TRUE(real.count(name)) << question << ": 「" << name << "」";
    }
  }
}

TEST_F(ChatTest, AGroupsComplaintsAreQuotedFromTheMatchingSignalsOrSaidToBeMissing) {
  no_model();
  // The first signal names the group as its persona and the second only in its title, and both
  // must match. The second has no quote, so its pain_zh is shown instead, and its address is not a
  // web link, so it appears without one. The third belongs to another group.
  Json signals = Json::array({
      {{"persona", "跨境卖家"},
       {"quote", "listing 翻成德语每条要 50 块"},
       {"platform", "V2EX"},
       {"url", "https://v2ex.com/t/1"}},
      {{"title", "做跨境卖家三年，广告费越来越贵"},
       {"pain_zh", "广告费涨"},
       {"url", "javascript:x"}},
      {{"persona", "代账会计"}, {"quote", "月底对账两天"}},
  });
  Library lib = library_of(signals);
  // Three quotes are asked for but two signals match, so the answer says 2 and does not fill up
  // with the accountant's.
  std::string quoted = free_answer("跨境卖家最常抱怨什么？给我 3 条原话", &lib)["answer"];
  EXPECT_EQ(quoted,
            "库里提到「跨境卖家」的信号有 2 条，按信号分列出前 2 条原话：\n\n"
            "1. “listing 翻成德语每条要 50 块”——V2EX（[原帖](https://v2ex.com/t/1)）\n"
            "2. “广告费涨”");
  EXPECT_FALSE(text::contains(quoted, "48"));  // no card's 48-hour plan
  // The group is taken from the question and offered as the keyword for a scan, in place of an
  // invented quote.
  EXPECT_EQ(free_answer("设计师都在吐槽什么", &lib)["answer"],
            "库里还没有提到「设计师」的信号，我不编原话。可以到「扫描」用「设计师」做关键词扫一轮，"
            "再来问。");
}

TEST_F(ChatTest, ExtractionWithOneHitQuotesOneSentenceAndOneSource) {
  // The single snippet holds one sentence, which becomes the answer's one bullet; nothing remains
  // for a 补充： part.
  Json results =
      Json::array({{{"title", "发票管理"},
                    {"url", "ftp://not-fetched.example/1"},
                    {"snippet", "发票管理是指企业对发票的领用、开具和保管进行的系统管理工作。"}}});
  Json out = _extractive_answer("什么是发票管理", results);
  EXPECT_EQ(out["mode"], "web");
  std::string text = out["answer"];
  EXPECT_EQ(text.find("补充："), std::string::npos);
  EXPECT_NE(text.find("- 发票管理是指企业对发票的领用"), std::string::npos) << text;
  EXPECT_EQ(out["sources"].size(), 1u);
}

}  // namespace
}  // namespace fennix::chat
