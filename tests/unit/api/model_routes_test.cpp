// The model routes against a local fake of an OpenAI-compatible service, on the desktop and in
// site mode with visitors and the owner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ai/llm.h"
#include "collect/ai_intel.h"
#include "store/connection.h"
#include "store/token_key.h"
#include "support/endpoints_override.h"
#include "support/fake_openai.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"
#include "support/program.h"
#include "support/public_stand_in.h"
#include "support/temp_dir.h"
#include "unit/scan/fake_sources.h"
#include "util/text.h"

namespace fennix::api {
namespace {

namespace fs = std::filesystem;
using testing::EndpointsOverride;
using testing::FakeOpenAI;
using testing::FakeUpstream;

// Set before the application exists: the connection file and the key file live here.
struct ModelEnvironment {
  // Points the connection file, the key file and the launcher folder into a temporary folder and
  // removes the model variables, so settings of the machine that runs the tests do not reach them.
  ModelEnvironment() {
    setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    setenv("FENNIX_KEY_FILE", (dir.path() / "secret.key").c_str(), 1);
    // Empty unless a test puts a launcher stand-in there.
    setenv("FENNIX_LLAMA_DIR", (dir.path() / "launcher").c_str(), 1);
    for (const char* var : {"FENNIX_LLM_BASE", "FENNIX_LLM_MODEL", "FENNIX_LLM_KEY"}) unsetenv(var);
  }
  // Built before the constructor body that uses its path, and destroyed after `HandlerTest`, so
  // the files outlive the application.
  testing::TempDir dir;
};

// The order of the bases matters: `ModelEnvironment` comes first, so the variables are set before
// `HandlerTest` builds the application.
class ModelRoutesTest : public ModelEnvironment, public HandlerTest {
 protected:
  explicit ModelRoutesTest(bool site = false)
      : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", site) {}

  // Takes the headers by value because it appends the content type to them.
  Answer post(const std::string& path, const Json& body, HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return call("POST", path, headers, body.dump());
  }
  // Gives a null value when no connection file can be read.
  Json config_file() { return json::read_file(llm::config_path().string()).value_or(Json()); }
  // A connection with an address but no key: configured, not set up.
  void unfinished_connection(const FakeOpenAI& model) {
    json::write_file(llm::config_path().string(),
                     {{"base", model.base()}, {"provider", "openai-compatible"}});
  }

  // Must stay above `endpoints_`, which is built from its address.
  FakeUpstream outside_;  // every outside service: hot lists, feeds, web search
  EndpointsOverride endpoints_ = EndpointsOverride::all(outside_.base());
};

// What the launcher stand-in wrote once `n` starts are recorded (or after five seconds).
std::string starts_after(const fs::path& launcher_dir, size_t n) {
  fs::path log = launcher_dir / "starts.txt";
  // Each start writes `started` and a newline, 8 bytes, so `n` starts make n * 8. The limit is 500
  // rounds of 10 ms; after it the text so far is returned and the caller's comparison fails.
  for (int i = 0; i < 500 && testing::read_file(log).size() < n * 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return testing::read_file(log);
}

TEST_F(ModelRoutesTest, ThePublicConfigurationFromFileEnvironmentAndDefaults) {
  // The cases run from bare defaults over the environment to the file. In the third the file's
  // model `qwen` wins over the variable's `ignored`, the trailing slash of the address is dropped,
  // and a key as short as `short` is reported as filled in without showing any of it.
  const struct {
    Json file;
    std::map<std::string, std::string> env;
    std::string base, model, provider, masked;
  } cases[] = {
      {Json(), {}, "http://127.0.0.1:11434/v1", "local", "local", ""},
      {Json(),
       {{"FENNIX_LLM_BASE", "https://api.deepseek.com/v1"},
        {"FENNIX_LLM_KEY", "sk-0123456789abcdef"}},
       "https://api.deepseek.com/v1",
       "local",
       "deepseek",
       "…cdef"},
      {{{"base", "https://api.siliconflow.cn/v1/"}, {"model", "qwen"}, {"key", "short"}},
       {{"FENNIX_LLM_MODEL", "ignored"}},
       "https://api.siliconflow.cn/v1",
       "qwen",
       "siliconflow",
       "已填写"},
      {{{"base", "https://example.com/v1"}, {"provider", "openai-compatible"}},
       {},
       "https://example.com/v1",
       "local",
       "openai-compatible",
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts without the file of the one before; the variables are removed again at the
    // end of the loop.
    fs::remove(llm::config_path());
    if (!c.file.is_null()) json::write_file(llm::config_path().string(), c.file);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    Json out = call("GET", "/api/llm/config").json();
    EXPECT_EQ(out["base"], c.base) << c.file;
    EXPECT_EQ(out["model"], c.model) << c.file;
    EXPECT_EQ(out["provider"], c.provider) << c.file;
    EXPECT_EQ(out["key_masked"], c.masked) << c.file;
    EXPECT_EQ(out["has_key"], !c.masked.empty());
    EXPECT_EQ(out["source"], "owner");
    // The full key must not appear in the answer under any circumstances, even to the owner.
    EXPECT_FALSE(out.contains("key"));
    for (const auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}

TEST_F(ModelRoutesTest, SavingKeepsTheKeyUnlessClearedAndNeverShowsIt) {
  Json saved =
      post("/api/llm/config", {{"base", "https://api.deepseek.com"}, {"key", "sk-abcdefghijklmn"}})
          .json();
  EXPECT_EQ(saved["ok"], true);
  // The address was sent without `/v1`; saving adds it.
  EXPECT_EQ(saved["base"], "https://api.deepseek.com/v1");
  EXPECT_EQ(saved["key_masked"], "…klmn");
  Json file = config_file();
  EXPECT_EQ(file.size(), 4u);
  // The file holds the key in its encoded form, marked by the prefix, not as it was typed.
  EXPECT_EQ(file["key"].get<std::string>().rfind("dpapi:", 0), 0u);

  // Two ways of leaving the key alone: not sending the field, and sending back the masked text
  // that the settings page was given. Taking the mask for a new key would overwrite the real one.
  for (const Json& again :
       {Json{{"base", "https://api.deepseek.com/v1"}},
        Json{{"base", "https://api.deepseek.com/v1"}, {"key", "…klmn"}}}) {
    post("/api/llm/config", again);
    EXPECT_EQ(llm::active().key, "sk-abcdefghijklmn");
  }
  // Removing a key takes an explicit flag, since a missing key means keep.
  post("/api/llm/config", {{"base", "https://api.deepseek.com/v1"}, {"clear_key", true}});
  EXPECT_EQ(llm::active().key, "");
}

TEST_F(ModelRoutesTest, TheConnectionTestAsksTheModelEveryTime) {
  FakeOpenAI model;
  model.models({"served-model"});
  model.reply("连接成功");
  // No model name is configured, so `served-model` below must come from the service's own list.
  json::write_file(llm::config_path().string(), {{"base", model.base()}});
  for (int i = 0; i < 2; ++i) {
    Json out = call("GET", "/api/llm/test").json();
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["reply"], "连接成功");
    EXPECT_EQ(out["provider"], "local");
    EXPECT_EQ(out["model"], "served-model");
    EXPECT_TRUE(out["latency"].is_number());
  }
  // Two tests make two chats: the result of the first is not reused.
  ASSERT_EQ(model.chats().size(), 2u);
  // Without a key no Authorization header is sent.
  EXPECT_EQ(model.chats()[0].header("Authorization"), "");
  EXPECT_EQ(model.chats()[0].json()["messages"][0]["content"], "请只回复四个字：连接成功");

  model.fail(500, std::string(400, 'x'));
  Answer failed = call("GET", "/api/llm/test");
  EXPECT_EQ(failed.status, 200);
  Json out = failed.json();
  EXPECT_EQ(out["ok"], false);
  // The service's 400 letters are cut, so that the whole error has 300 characters.
  EXPECT_EQ(text::length(out["error"].get<std::string>()), 300u);
  EXPECT_EQ(out["hint"], "本地模型请确认 llama-server 已启动；在线模型请检查地址/Key/模型名。");
  // A failed chat does not make the service count as offline.
  Json status = call("GET", "/api/llm/status").json();
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["provider"], "local");
}

TEST_F(ModelRoutesTest, AnalysisStoresFreshCardsAndNeverReplacesStoredOnes) {
  EXPECT_EQ(post("/api/ai/analyze", Json::object()).json()["error"],
            "先在「设置」里填接口地址和模型名（API Key 视服务商而定）");
  FakeOpenAI model;
  Json existing = app_.store->opportunities()[0];
  // The reply is wrapped in a code fence and mixes usable with useless entries: a stored id with a
  // new name, a bare string, an id without content, and a card with one sentence but no name. The
  // first and last are imported, hence 2. The huge score and the textual count must not break the
  // import.
  std::string reply = "```json\n" +
                      Json({{"opportunities", Json::array({{{"id", existing["id"]},
                                                            {"name_zh", "新机会"},
                                                            {"scores", {{"moat", 1e30}}},
                                                            {"signal_count", "两条"}},
                                                           "junk",
                                                           {{"id", "x"}},
                                                           {{"one_liner_zh", "只有一句话"}}})}})
                          .dump() +
                      "\n```";
  // The first request is refused because of JSON mode; the second, `chats()[1]`, must go out
  // without `response_format` and gets the reply.
  model.fail(422, "json mode unsupported");
  model.reply(reply);
  set({{"llm_base", model.base()}, {"llm_model", "m"}});
  size_t before = app_.store->opportunities().size();
  Json out = post("/api/ai/analyze", {{"scope", "all"}, {"limit", 100}}).json();
  ASSERT_EQ(out["ok"], true) << out;
  EXPECT_EQ(out["imported"], 2);
  // A limit of 100 still sends 60 signals.
  EXPECT_EQ(out["input_signals"], 60);
  EXPECT_EQ(out["names"], Json({"新机会", ""}));
  EXPECT_FALSE(model.chats()[1].json().contains("response_format"));
  Json cards = app_.store->opportunities();
  // The card that reused a stored id was added as a new one, so the total grows by both imports,
  // and the loop checks that the stored card kept its name.
  EXPECT_EQ(cards.size(), before + 2);
  for (const Json& card : cards) {
    if (card["id"] == existing["id"]) {
      EXPECT_EQ(card["name_zh"], existing["name_zh"]);
    }
  }

  // Valid JSON, but an array where an object with `opportunities` is expected. The request also
  // shows the lower bound: a limit of 1 still sends 5 signals.
  model.reply("[]");
  EXPECT_EQ(post("/api/ai/analyze", {{"limit", 1}}).json()["error"],
            "AI 分析失败: 模型返回里没有 opportunities 数组");
  EXPECT_EQ(
      model.chats().back().json()["messages"][1]["content"].get<std::string>().find("下面是 5 条"),
      0u);
}

TEST_F(ModelRoutesTest, RedTeamFallsBackToTheRulesWhenTheModelSaysTooLittle) {
  EXPECT_EQ(post("/api/ai/redteam", {{"opp_id", "nope"}}).status, 404);
  FakeOpenAI model;
  // Too short to pass as an analysis, so the rules answer instead, and the answer names `rules` as
  // its model.
  model.reply("OK");
  json::write_file(llm::config_path().string(), {{"base", model.base()}});
  Json out = post("/api/ai/redteam", {{"opp_id", app_.store->opportunities()[0]["id"]}}).json();
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["mode"], "fallback");
  EXPECT_EQ(out["model"], "rules");
  EXPECT_EQ(out["analysis"].get<std::string>().rfind(
                "## 规则版红队（AI 不可用时的兜底）\n\n- 证据只有", 0),
            0u);
}

TEST_F(ModelRoutesTest, APurchaseQuestionIsRecorded) {
  // Blanks alone count as an empty question.
  EXPECT_EQ(post("/api/chat", {{"question", "  "}}).json()["error"], "问题不能为空");
  Json out = post("/api/chat", {{"question", "怎么使用？价格多少，可以加微信吗"}}).json();
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["mode"], "local");
  // The question asks about price and contact, which is stored as a `hot` intent even though no
  // model took part in the answer.
  Json intents = app_.store->chat_intents();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0]["level"], "hot");
  EXPECT_EQ(intents[0]["source"], "app");
}

TEST_F(ModelRoutesTest, TheIntelAnalysisAsksTheAnalysisModelAndNothingWithoutOne) {
  // Two services, so that it shows which one is asked: `analysis` is set through the settings,
  // `connection` through the file and without a key.
  FakeOpenAI analysis, connection;
  analysis.reply("分析模型写的情报分析");
  unfinished_connection(connection);
  set({{"llm_base", analysis.base()}, {"llm_model", "m"}});
  EXPECT_EQ(post("/api/intel/analyze", Json::object()).json()["analysis"], "分析模型写的情报分析");
  ASSERT_EQ(analysis.chats().size(), 1u);
  EXPECT_EQ(analysis.chats()[0].json()["model"], "m");
  EXPECT_TRUE(analysis.chats()[0].json()["messages"][0]["content"].get<std::string>().starts_with(
      "下面是Fennix按用户兴趣模块整理出的真实信号（JSON）"));

  set({{"llm_base", ""}});
  std::string local = post("/api/intel/analyze", Json::object()).json()["analysis"];
  EXPECT_TRUE(local.starts_with("## 深度分析（本地生成，基于本轮情报）")) << local;
  // Still the one chat from before: with the setting emptied, neither service is asked.
  EXPECT_EQ(analysis.chats().size(), 1u);
  EXPECT_TRUE(connection.chats().empty());
}

TEST_F(ModelRoutesTest, AModelThatIsNotSetUpIsSentNothing) {
  FakeOpenAI connection;
  connection.reply("不该到这里");
  unfinished_connection(connection);
  // Runs each feature that could ask a model, one after another; those with a local way to answer
  // stay ok, and the deep analysis says that no model is configured.
  EXPECT_EQ(post("/api/opps/refresh", Json::object()).json()["ok"], true);
  EXPECT_EQ(post("/api/intel/analyze", Json::object()).json()["ok"], true);
  Json deep = call("GET", "/api/daily/deep").json();
  EXPECT_EQ(deep["ok"], false);
  EXPECT_EQ(deep["error"], "本地模型调用失败：没有配置模型");
  ASSERT_TRUE(app_.rebuild_ai_intel());
  // The rebuild runs in the background. Waiting for its stored result makes sure that it is over
  // before the chats are counted.
  EXPECT_TRUE(testing::eventually([&] { return ai_intel::stale_cached(*app_.store).has_value(); }));
  EXPECT_TRUE(connection.chats().empty());
}

TEST_F(ModelRoutesTest, TheAssistantAndTheDeepAnalysisStartTheLocalModel) {
  testing::ManualClock clock;  // the launcher's polls pass at once
  const fs::path launcher_dir = dir.path() / "launcher";
  // The script writes to a relative path, while `starts_after` reads from the launcher folder, so
  // the script has to be run with that folder as its working directory.
  dir.write("launcher/启动本地AI.sh", "echo started >> starts.txt\n");
  // A free port on this machine has no service behind it, so the connection counts as local but
  // down.
  json::write_file(llm::config_path().string(),
                   {{"base", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/v1"}});
  EXPECT_EQ(post("/api/chat", {{"question", "对账工具有人付费吗"}}).json()["ok"], true);
  EXPECT_EQ(starts_after(launcher_dir, 1), "started\n");
  // Without this step the second request would fall within the same minute and start nothing.
  clock.advance(60);  // one attempt a minute
  call("GET", "/api/daily/deep");
  EXPECT_EQ(starts_after(launcher_dir, 2), "started\nstarted\n");
}

class SiteModelRoutesTest : public ModelRoutesTest {
 protected:
  SiteModelRoutesTest() : ModelRoutesTest(true) {}
  // The access cookie is what tells visitors apart; each different token has its own model row.
  HeaderList visitor(const std::string& token) { return {{"Cookie", "fennix_access=" + token}}; }
  // Opens a new owner session at each call, so requests made with separate calls do not share a
  // session.
  HeaderList owner() { return {{"Cookie", "fennix_owner=" + app_.owner_sessions.open()}}; }
};

TEST_F(SiteModelRoutesTest, EachVisitorAndTheOwnerReachOnlyTheirOwnModel) {
  const std::string a(32, 'a'), b(32, 'b');
  EXPECT_EQ(post("/api/llm/config",
                 {{"base", "https://api.deepseek.com/v1"}, {"key", "sk-owner-key-000001"}}, owner())
                .json()["ok"],
            true);
  // The visitor sends a key and no address, and gets the default address, not the one the owner
  // has just saved.
  Json saved = post("/api/llm/config", {{"key", "sk-visitor-a-000001"}}, visitor(a)).json();
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["base"], "http://127.0.0.1:11434/v1");

  EXPECT_EQ(call("GET", "/api/llm/config", visitor(a)).json()["key_masked"], "…0001");
  // Both keys end in 0001, so the masks look alike; `user` as the source shows that the visitor's
  // own row was read.
  EXPECT_EQ(call("GET", "/api/llm/config", visitor(a)).json()["source"], "user");
  Json of_b = call("GET", "/api/llm/config", visitor(b)).json();
  EXPECT_EQ(of_b["has_key"], false);
  EXPECT_EQ(of_b["provider"], "local");
  EXPECT_EQ(call("GET", "/api/llm/config", owner()).json()["key_masked"], "…0001");

  // No key reaches the database in the clear.
  auto db = store::connect(*app_.store);
  // Reads the table directly, since the routes would show a mask whatever was stored.
  for (const Json& row : db.prepare("SELECT key FROM user_llm").rows())
    EXPECT_EQ(row["key"].get<std::string>().rfind("dpapi:", 0), 0u);
  EXPECT_EQ(config_file()["key"].get<std::string>().rfind("dpapi:", 0), 0u);
}

TEST_F(SiteModelRoutesTest, VisitorsMayNotPointTheServerAtItsOwnNetworkOrSpendTheOwnersKey) {
  const std::string a(32, 'a');
  // Covers loopback addresses, a private one, a link-local one, a host name for this machine and a
  // scheme that is not HTTP. Each must be refused when it is saved.
  for (const char* base :
       {"http://127.0.0.2:8080/v1", "http://192.168.1.10/v1", "http://[::1]/v1",
        "http://169.254.169.254/latest", "file:///etc/passwd", "http://localhost:9/v1"}) {
    Answer refused = post("/api/llm/config", {{"base", base}, {"key", "k"}}, visitor(a));
    EXPECT_EQ(refused.status, 400) << base;
    EXPECT_NE(refused.json()["error"].get<std::string>().find("公网地址"), std::string::npos);
  }
  // A visitor without a token is issued one first, so the row is theirs, never the owner's.
  Answer tokenless = post("/api/llm/config", {{"key", "k"}});
  EXPECT_EQ(tokenless.status, 200);
  EXPECT_EQ(tokenless.header("Set-Cookie").rfind("fennix_access=", 0), 0u);
  // The key saved without a token must not have become the owner's.
  EXPECT_EQ(call("GET", "/api/llm/config", owner()).json()["has_key"], false);
  for (const char* path : {"/api/ai/analyze", "/api/ai/test"}) {
    Answer denied = post(path, Json::object(), visitor(a));
    EXPECT_EQ(denied.status, 403) << path;
    EXPECT_EQ(denied.json()["error"], api::kOwnerOnly);
  }
  // This route is open to visitors, but without a key of their own it stops instead of using the
  // owner's model.
  EXPECT_EQ(post("/api/ai/redteam", {{"opp_id", app_.store->opportunities()[0]["id"]}}, visitor(a))
                .json()["error"],
            "需要先在设置里填写你自己的 AI Key。");
}

TEST_F(SiteModelRoutesTest, AVisitorRowPointingAtThisMachineIsRefusedWhenConnecting) {
  FakeOpenAI model;
  model.reply("不该到这里");
  const std::string a(32, 'a');
  // Writes the row straight into the store, past the check that the settings route makes, so the
  // refusal must come at connection time. The row is filed under `token_key` of the token.
  app_.store->save_user_llm(store::token_key(a), model.base(), "m", "sk-visitor");
  Json out = call("GET", "/api/llm/test", visitor(a)).json();
  EXPECT_EQ(out["ok"], false);
  EXPECT_TRUE(model.chats().empty());
}

TEST_F(SiteModelRoutesTest, AVisitorsResearchReadsNoPageOnThisMachineNorBehindARedirect) {
  testing::FakeUpstream web, intranet;
  intranet.on("GET", "/secret", testing::FakeUpstream::text("内网机密"));
  // The public page answers with a redirect to the intranet service, so checking just the first
  // address would let the second one be fetched.
  web.on("GET", "/page/hop", testing::FakeUpstream::redirect(intranet.base() + "/secret"));
  web.on(
      "GET", "/api/v1/search",
      testing::FakeUpstream::json(
          {{"hits", Json::array({{{"objectID", "1"},
                                  {"title", "Manual invoice reconciliation, would pay for a tool"},
                                  {"url", web.base() + "/page/hop"},
                                  {"points", 50}}})}}));
  // Replaces the fixture's endpoints while this test runs, so that the search results come from
  // `web`.
  testing::EndpointsOverride endpoints = testing::EndpointsOverride::all(web.base());
  FakeOpenAI model;
  model.reply("按来源看，这类对账工具有人愿意付费，可以先做人工代办来验证需求。");
  // Both fakes listen on this machine and would be refused for a visitor. These two are made to
  // pass for public ones; `intranet` is left out on purpose.
  testing::PublicStandIn public_web(web), public_model(model.upstream());
  const std::string a(32, 'a');
  app_.store->save_user_llm(store::token_key(a), model.base(), "m", "sk-visitor");

  Json out = post("/api/chat", {{"question", "invoice reconciliation tool"}}, visitor(a)).json();
  EXPECT_EQ(out["mode"], "ai") << out.dump();
  // Shows that the page was really asked for and the redirect met; without this, the zero for the
  // intranet would prove nothing.
  EXPECT_EQ(web.count("/page/hop"), 1u);
  EXPECT_EQ(intranet.count("/secret"), 0u);
  // `at(0)` throws when no chat was made, so the check below cannot pass on an empty list.
  std::string prompt = model.chats().at(0).json()["messages"][0]["content"];
  EXPECT_EQ(prompt.find("内网机密"), std::string::npos);
}

TEST_F(SiteModelRoutesTest, AVisitorWithAnOwnKeyGetsTheDeepAnalysisOfTheirOwnModel) {
  FakeOpenAI model;
  model.reply("访客自己的模型写的深度分析");
  testing::PublicStandIn public_model(model.upstream());
  const std::string a(32, 'a'), b(32, 'b');
  app_.store->save_user_llm(store::token_key(a), model.base(), "visitor-model", "sk-visitor");
  // Visitor `b` has no row, and is told to fill in a key; neither the owner's model nor that of
  // `a` is used for them.
  EXPECT_EQ(call("GET", "/api/daily/deep", visitor(b)).json()["error"],
            "深度分析需要先在「设置 → AI 模型连接」填写你自己的 Key（不会使用站长的模型）。");
  EXPECT_TRUE(model.chats().empty());

  Json deep = call("GET", "/api/daily/deep", visitor(a)).json();
  EXPECT_EQ(deep["ok"], true) << deep;
  EXPECT_EQ(deep["analysis"], "访客自己的模型写的深度分析");
  EXPECT_EQ(deep["model"], "visitor-model");
  ASSERT_EQ(model.chats().size(), 1u);
  // The request carries the visitor's stored key, decoded again for use.
  EXPECT_EQ(model.chats()[0].header("Authorization"), "Bearer sk-visitor");
}

}  // namespace
}  // namespace fennix::api
