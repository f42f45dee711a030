/*
 * Drives the AI client against a fake chat server and checks what it sends, what it returns and
 * what message a failure carries. A test queues replies or failures on FakeOpenAI, points the
 * settings at its base address, calls the client, then reads the recorded requests through
 * chats(). Queued answers are used in order, so they have to be queued before the call that takes
 * them. The last two tests follow model output further, into normalised cards and into the scan
 * conclusion with its rule-based fallback.
 */
#include "ai/ai_client.h"

#include <gtest/gtest.h>

#include "ai/ai_analysis.h"
#include "analysis/insights.h"
#include "support/fake_openai.h"

namespace fennix::ai {
namespace {

using testing::FakeOpenAI;

// The key defaults to empty, which is enough for a local address but leaves a remote one
// unavailable.
Json settings_for(const std::string& base, const std::string& key = "") {
  return {{"llm_base", base}, {"llm_model", "deepseek-chat"}, {"llm_key", key}};
}

// Gives the message of an AIError, or an empty string if none is raised; an exception of another
// type passes through and fails the test. An empty string does not match the expected texts, so a
// call that wrongly succeeds is noticed too.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AIError& e) {
    return e.what();
  }
  return "";
}

TEST(AiClient, AvailabilityAndEndpoint) {
  EXPECT_TRUE(available(settings_for("http://127.0.0.1:11434/v1")));
  EXPECT_FALSE(available(settings_for("https://api.example.com/v1")));
  EXPECT_TRUE(available(settings_for("https://api.example.com/v1", "sk-1")));
  // Being local waives the key but not the model name: a name made of blanks counts as missing.
  EXPECT_FALSE(available({{"llm_base", "http://127.0.0.1"}, {"llm_model", " "}}));
  EXPECT_EQ(_endpoint("https://a.com/v1/chat/completions"), "https://a.com/v1/chat/completions");
  // Outer spaces and the final slash go before the path is added. The complete address in the
  // check above comes back unchanged, so the path is not added twice.
  EXPECT_EQ(_endpoint(" https://a.com/v1/ "), "https://a.com/v1/chat/completions");
  EXPECT_NE(failure_of([] { _endpoint(""); }).find("还没配置接口地址"), std::string::npos);
  std::string key_help = failure_of([] { chat(settings_for("https://api.example.com/v1"), {}); });
  EXPECT_EQ(key_help.rfind("API Key 是空的。", 0), 0u);
  EXPECT_EQ(std::count(key_help.begin(), key_help.end(), '\n'), 4);
}

TEST(AiClient, ALocalModelWithoutKeySendsAnEmptyAuthorization) {
  FakeOpenAI model;
  model.reply("{\"ok\": true}");
  Json out = test_connection(settings_for(model.base()));
  EXPECT_TRUE(out["ok"]);
  EXPECT_EQ(out["model"], "deepseek-chat");
  auto sent = model.chats()[0];
  EXPECT_EQ(sent.header("User-Agent"), "Fennix/1.2");
  EXPECT_EQ(sent.header("Authorization"), "");
  EXPECT_EQ(sent.json()["response_format"]["type"], "json_object");
  EXPECT_EQ(sent.json()["max_tokens"], 7000);
  EXPECT_FALSE(out.contains("error"));
}

TEST(AiClient, AModelThatAnswersNoFailsTheTestWithAReason) {
  FakeOpenAI model;
  model.reply("{\"ok\": false}");
  Json out = test_connection(settings_for(model.base()));
  // The request succeeds and the reply is valid JSON; it is the model's own false that fails the
  // test. The reason goes under "error", a field that a passed test leaves out.
  EXPECT_FALSE(out["ok"]);
  EXPECT_EQ(json::str(out, "error").rfind("模型回答了，但没有确认测试通过", 0), 0u);
}

TEST(AiClient, EveryStatusGetsItsHintAndJsonModeRefusalsAreRetriedWithoutIt) {
  const struct {
    int status;
    std::string starts;
  } cases[] = {{400, "400 请求格式不对"}, {401, "401 未授权"},         {402, "402 余额不足"},
               {403, "403 无权限"},       {404, "404 地址不对"},       {422, "422 参数不兼容"},
               {429, "429 请求太频繁"},   {500, "500 服务商内部错误"}, {503, "503 服务商繁忙"},
               {418, "接口返回 418"}};
  // The last argument, false, turns JSON mode off, so even 400 and 422 are sent once: there is no
  // response_format to drop for a second attempt.
  for (const auto& c : cases) {
    FakeOpenAI model;
    model.fail(c.status, "原始说明");
    std::string message =
        failure_of([&] { chat(settings_for(model.base(), "sk-k"), Json::array(), 30, false); });
    EXPECT_EQ(message.rfind(c.starts, 0), 0u) << c.status << ": " << message;
    EXPECT_NE(message.find("\n服务商原始信息："), std::string::npos);
    EXPECT_EQ(model.chats().size(), 1u);
  }

  FakeOpenAI refusing;
  refusing.fail(422, "response_format unsupported");
  refusing.reply("普通回答");
  // JSON mode is on by default. The 422 uses up the first queued answer, and the second request,
  // without response_format, gets the plain reply.
  EXPECT_EQ(chat(settings_for(refusing.base(), "sk-k"), Json::array()), "普通回答");
  ASSERT_EQ(refusing.chats().size(), 2u);
  EXPECT_FALSE(refusing.chats()[1].json().contains("response_format"));

  FakeOpenAI unauthorised;
  unauthorised.fail(401, "bad key");
  // Only the request count matters here, so the message is dropped. A 401 is not retried, because
  // leaving out response_format cannot cure a bad key.
  failure_of([&] { chat(settings_for(unauthorised.base(), "sk-k"), Json::array()); });
  EXPECT_EQ(unauthorised.chats().size(), 1u);
}

TEST(AiClient, JsonRecovery) {
  // The JSON is found inside a code fence, between sentences, or as a bare list after a label.
  // Text with no brackets raises an error that tells the user what to try.
  EXPECT_EQ(_parse_json("```json\n{\"a\": 1}\n```"), Json({{"a", 1}}));
  EXPECT_EQ(_parse_json("好的，结果如下 {\"a\": [1]} 希望有用"), Json({{"a", {1}}}));
  EXPECT_EQ(_parse_json("列表：[1, 2]"), Json({1, 2}));
  EXPECT_EQ(failure_of([] { _parse_json("没有括号"); }),
            "模型没有返回合法 JSON，请重试；或在提示词里强调「只输出 JSON」");
}

TEST(AiClient, ModelRowsBecomeFreshCardsWithUnreadableValuesDefaulted) {
  Json row = Json::parse(R"J({
    "id": "opp-1", "name_zh": "对账助手",
    "scores": {"pay_willingness": 11, "supply_gap": "7.9", "pain_frequency": "abc",
               "solo_feasibility": 1e30, "ai_leverage": -3, "speed_to_cash": 2, "distribution": 5,
               "extra": "kept"},
    "evidence": [{"signal_id": "s1", "url": "javascript:alert(1)", "quote": "q"}, "junk",
                 {"signal_id": "s2", "url": "https://a.com/p"}],
    "signal_count": "两条"})J");
  // Scores become whole numbers from 1 to 10: 11 gives 10, "7.9" gives 7, 1e30 gives 10 and -3
  // gives 1. The unreadable "abc" and the absent moat both give 5, while the unknown field is kept
  // as it came.
  Json card = _normalize_opp(row, "2026-03-17", "opp-ai-000123");
  EXPECT_EQ(card["id"], "opp-ai-000123");
  EXPECT_EQ(card["model_id"], "opp-1");
  EXPECT_EQ(card["scores"], Json::parse(R"({"pay_willingness":10,"supply_gap":7,"pain_frequency":5,
      "solo_feasibility":10,"ai_leverage":1,"speed_to_cash":2,"distribution":5,"extra":"kept",
      "moat":5})"));
  ASSERT_EQ(card["evidence"].size(), 2u);
  // An address that is not a web link is blanked but its entry stays; the bare string "junk" is
  // dropped, which leaves two entries.
  EXPECT_EQ(card["evidence"][0]["url"], "");
  EXPECT_EQ(card["evidence"][1]["url"], "https://a.com/p");
  EXPECT_EQ(card["evidence_check"]["verified_count"], 2);
  EXPECT_EQ(card["source_signals"], Json({"s1", "s2"}));
  EXPECT_EQ(card["signal_count"], 2);
  EXPECT_EQ(card["status"], "待验证");
  EXPECT_EQ(card["verdict"], "validate_first");

  std::set<std::string> taken;
  // Both calls share one set, and the ids must differ. Of the 13 characters, 7 are the prefix and
  // 6 follow it.
  std::string first = fresh_card_id(taken), second = fresh_card_id(taken);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("opp-ai-", 0), 0u);
  EXPECT_EQ(first.size(), 13u);
}

TEST(AiClient, TheScanConclusionComesFromTheModelOrFallsBackToTheRules) {
  Json signals = Json::array({{{"id", "s1"}, {"platform", "reddit"}, {"pain", "manual invoices"}}});
  auto no_cards = [] { return Json::array(); };
  FakeOpenAI model;
  model.reply("这批信号指向发票自动化。");
  Json settings = settings_for(model.base());
  auto ask = [](const Json& s, const Json& sig, std::string_view mode,
                const std::vector<std::string>& kw, std::string_view window) {
    return insights::ai_conclusion(model_fn(s), sig, mode, kw, window);
  };
  std::string text =
      insights::build(no_cards, settings, signals, "keyword", {"发票"}, "最近 7 天", ask);
  EXPECT_EQ(text, "## 本次扫描结论（AI）\n\n这批信号指向发票自动化。\n");
  std::string prompt = model.chats()[0].json()["messages"][0]["content"];
  EXPECT_NE(prompt.find("扫描模式：关键词扫描，关键词=发票；时间窗：最近 7 天\n信号数据：["),
            std::string::npos);
  EXPECT_FALSE(model.chats()[0].json().contains("response_format"));

  // The same call now meets a failing model. The heading loses its AI mark, which shows that the
  // text came from the rules and that the error did not escape.
  model.fail(500, "down");
  text = insights::build(no_cards, settings, signals, "keyword", {"发票"}, "最近 7 天", ask);
  EXPECT_EQ(text.rfind("## 本次扫描结论\n", 0), 0u);
}

}  // namespace
}  // namespace fennix::ai
