// The source health check: each probe against a local fake that answers one way, the check run
// through its routes (running, then every dependency; a second start does nothing), the test
// notification, the daily run and the run's bound.
#include "services/source_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "services/health_probes.h"
#include "support/endpoints_override.h"
#include "support/fake_smtp.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/program.h"
#include "support/scoped_env.h"

namespace fennix::services {
using api::Answer;
using api::HandlerTest;
namespace {

using Upstream = testing::Answer;
using testing::FakeUpstream;

// FENNIX_TEST_DATA is a string macro set by the build, so the fixtures are found from whatever
// folder the tests run in.
std::string fixture(const std::string& path) {
  return testing::read_file(std::string(FENNIX_TEST_DATA) + "/collect/" + path);
}

Upstream json_file(const std::string& path) {
  return FakeUpstream::text(fixture(path), "application/json");
}

// An answer that never comes (until the fake shuts down).
Upstream hang() {
  Upstream answer;
  answer.delay = Upstream::kForever;
  return answer;
}

Upstream html(std::string body) {
  return FakeUpstream::text(std::move(body), "text/html; charset=utf-8");
}

// Points every source at one local fake, so that a probe's verdict depends on the answer a test
// registers there. Tests either run a single probe or let app_.health run them all.
class SourceHealthTest : public HandlerTest {
 protected:
  health::ProbeResult probe(const std::string& id, double timeout = 5) {
    // The list is asked for again on each call, so settings and overrides made earlier in the test
    // are in force.
    for (const health::Dependency& dep : health::dependencies(*app_.store, false))
      if (dep.id == id) return dep.probe(timeout);
    // ASSERT and FAIL return without a value and would not compile here, so the failure is
    // recorded and an empty result returned.
    ADD_FAILURE() << "no dependency " << id;
    return {};
  }

  // Waits (in real time, the probes talk to real sockets) until the background run ends.
  void wait_for_the_run() {
    // Allows ten seconds, 500 rounds of 20 ms. The ASSERT after it ends this helper alone; the
    // test that called it goes on.
    for (int i = 0; i < 500 && app_.health->running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(app_.health->running());
  }

  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (tmp_.path() / "key" / "secret.key").string()};
  testing::ScopedEnv local_{"LOCALAPPDATA", (tmp_.path() / "local").string()};
  // Cleared, so that a model address or an RSSHub base in the developer's environment cannot
  // change which dependencies count as set up.
  testing::ScopedEnv model_base_{"FENNIX_LLM_BASE", std::nullopt};
  testing::ScopedEnv rsshub_{"RSSHUB_BASE", std::nullopt};
  FakeUpstream fake_;
  // Must be declared after fake_, whose address it takes. Members are destroyed in reverse, so the
  // override ends before the server does.
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(fake_.base());
};

// Each row registers one answer, runs one probe and names the state and some words of the detail.
// Rows for the same source differ in the answer alone: a bare 403 from GitHub is "refused", and a
// 403 whose body speaks of a rate limit is "limited", so the body counts as well as the status.
TEST_F(SourceHealthTest, EachWayOfAnsweringHasItsStateAndAFittingDetail) {
  struct Case {
    const char* id;
    const char* method;
    const char* path;
    Upstream answer;
    const char* state;
    std::vector<std::string> detail_has;
  } cases[] = {
      {"hn",
       "GET",
       "/api/v1/search",
       FakeUpstream::json({{"hits", Json::array()}}),
       "empty",
       {"没有读出任何条目", "格式"}},
      {"github",
       "GET",
       "/search/issues",
       FakeUpstream::status(403),
       "refused",
       {"HTTP 403", "换个网络"}},
      {"github",
       "GET",
       "/search/issues",
       FakeUpstream::json({{"message", "API rate limit exceeded"}}, 403),
       "limited",
       {"rate limit", "过半小时再试"}},
      {"weibo",
       "GET",
       "/ajax/side/hotSearch",
       json_file("cn/weibo_login.json"),
       "refused",
       {"要求登录", "RSSHUB_BASE"}},
      {"bilibili",
       "GET",
       "/x/web-interface/search/type",
       json_file("cn/bili_blocked.json"),
       "refused",
       {"请求被拦截"}},
      {"bilibili",
       "GET",
       "/x/web-interface/search/type",
       FakeUpstream::json({{"code", -509}, {"message", "请求过于频繁，请稍后再试"}}),
       "limited",
       {"频繁"}},
      {"reddit", "GET", "/api/posts/search", FakeUpstream::status(429), "limited", {"HTTP 429"}},
      {"juejin",
       "POST",
       "/recommend_api/v1/article/recommend_all_feed",
       FakeUpstream::status(502),
       "network",
       {"HTTP 502", "稍后再试"}},
      {"hn",
       "GET",
       "/api/v1/search",
       html("<html><body>维护中</body></html>"),
       "malformed",
       {"不是有效的 JSON", "更新程序"}},
      {"v2ex",
       "GET",
       "/index.xml",
       FakeUpstream::text("this is no feed", "application/xml"),
       "malformed",
       {"不是有效的 XML 订阅"}},
      {"search_baidu",
       "GET",
       "/s",
       html("<html><title>百度安全验证</title>请完成验证</html>"),
       "refused",
       {"验证页面", "搜索 Key"}},
      // A result page carries a login link of its own: without results it is only empty.
      {"search_sogou",
       "GET",
       "/web",
       html("<html><a href=\"/login\">登录</a>没有结果</html>"),
       "empty",
       {"没有读出任何条目"}},
      {"appstore",
       "GET",
       "/us/rss/customerreviews/page=1/id=1232780281/sortby=mostrecent/json",
       FakeUpstream::status(404),
       "malformed",
       {"HTTP 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.state);
    // Registering a path again replaces its earlier answer, which the rows with the same source
    // rely on.
    fake_.on(c.method, c.path, c.answer);
    // Forgets the requests of the row before, so the count below belongs to this probe.
    fake_.clear_requests();
    const health::ProbeResult got = probe(c.id);
    EXPECT_EQ(got.verdict.state, c.state);
    for (const std::string& part : c.detail_has)
      EXPECT_NE(got.verdict.detail.find(part), std::string::npos) << got.verdict.detail;
    // Holds for the failures too: a 429 or a 502 must not be tried again within the check.
    EXPECT_EQ(fake_.requests().size(), 1u) << "a probe is one request";
    EXPECT_EQ(got.items, 0);
  }
}

// Three fixture files go through the real parsers, for JSON, a result page and a feed. The number
// of items is not fixed; it must be above zero and be the one the detail names.
TEST_F(SourceHealthTest, ParsedItemsAreCountedFromOneRequest) {
  fake_.on("GET", "/api/v1/search", json_file("international/hn_hits.json"));
  fake_.on("GET", "/search", json_file("web/bing.html"));
  fake_.on("GET", "/index.xml",
           FakeUpstream::text(fixture("cn/v2ex_index.xml"), "application/xml"));
  for (const char* id : {"hn", "search_bing", "v2ex"}) {
    SCOPED_TRACE(id);
    fake_.clear_requests();
    const health::ProbeResult got = probe(id);
    EXPECT_EQ(got.verdict.state, "ok");
    EXPECT_GT(got.items, 0);
    EXPECT_EQ(got.verdict.detail, "正常：读到 " + std::to_string(got.items) + " 条内容");
    EXPECT_EQ(fake_.requests().size(), 1u);
  }
}

TEST_F(SourceHealthTest, AHangIsATimeoutAndAClosedPortIsTheNetwork) {
  fake_.on("GET", "/api/v1/search", hang());
  const auto start = std::chrono::steady_clock::now();
  // The fake never answers, so the 0.3 seconds given here are what ends the probe. The limit of
  // five seconds below is wide enough for a slow machine.
  health::ProbeResult hung = probe("hn", 0.3);
  EXPECT_EQ(hung.verdict.state, "timeout");
  EXPECT_NE(hung.verdict.detail.find("0.3 秒限时内没有应答"), std::string::npos)
      << hung.verdict.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  std::string closed;
  {
    // Started just to learn a port. It shuts down at the end of the block, and from then on a
    // connection to that address is refused.
    FakeUpstream gone;
    closed = gone.base();
  }
  // Lies over the fixture's override until the end of the test, so the probes below go to the
  // closed port.
  testing::EndpointsOverride nowhere = testing::EndpointsOverride::all(closed);
  health::ProbeResult refused = probe("hn");
  EXPECT_EQ(refused.verdict.state, "network");
  EXPECT_NE(refused.verdict.detail.find("Connection refused"), std::string::npos);
  // The detail has to hold both the cause and a hint what to try, here the proxy.
  EXPECT_NE(refused.verdict.detail.find("代理"), std::string::npos);

  // The same closed port on this machine reads differently for the model: the detail says that the
  // local model is not running.
  testing::ScopedEnv model_base{"FENNIX_LLM_BASE", closed + "/v1"};
  health::ProbeResult model = probe("model");
  EXPECT_EQ(model.verdict.state, "network");
  EXPECT_NE(model.verdict.detail.find("本地模型没有在运行"), std::string::npos)
      << model.verdict.detail;
}

// Without RSSHUB_BASE there is no address to ask, so the probe must end before the network and
// name the missing setting.
TEST_F(SourceHealthTest, ASourceThatIsNotSetUpSaysSoWithoutARequest) {
  health::ProbeResult got = probe("rsshub_cn");
  EXPECT_EQ(got.verdict.state, "unconfigured");
  EXPECT_NE(got.verdict.detail.find("RSSHUB_BASE"), std::string::npos);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SourceHealthTest, ACheckRunsInTheBackgroundOnceAndListsEveryDependency) {
  // Replaces the app's own instance to set the bound of a run, here ten seconds: enough for the
  // slow answer below.
  app_.health = std::make_unique<SourceHealth>(*app_.store, 10);
  // The environment, the settings and the answers all have to be in place before the first POST,
  // because the probes then run in the background.
  testing::ScopedEnv model_base{"FENNIX_LLM_BASE", fake_.base() + "/v1"};
  testing::ScopedEnv model_key{"FENNIX_LLM_KEY", "sk-test"};
  fake_.on("GET", "/v1/models", FakeUpstream::json({{"data", {{{"id", "m1"}}}}}));
  fake_.on("POST", "/hook", FakeUpstream::json({{"code", 0}}));
  set({{"notify_webhook", fake_.base() + "/hook"}});
  // Demand-like hits that a scan would keep: the check must not store them.
  Upstream slow = json_file("international/hn_hits.json");
  // Keeps the run going for at least 0.4 seconds, so that the second start and the status request
  // below arrive while it is still busy.
  slow.delay = 0.4;
  fake_.on("GET", "/api/v1/search", slow);
  const size_t signals_before = app_.store->signals().size();

  Answer first = call("POST", "/api/health/sources/check", {}, "{}");
  EXPECT_EQ(first.json(), Json::parse(R"({"ok":true,"running":true,"started":true})"));
  // Still "ok", but "started" is false: a request during a run joins it and does not begin
  // another.
  Answer second = call("POST", "/api/health/sources/check", {}, "{}");
  EXPECT_EQ(second.json(), Json::parse(R"({"ok":true,"running":true,"started":false})"));
  EXPECT_EQ(call("GET", "/api/health/sources").json()["running"], true);
  wait_for_the_run();

  Json listed = call("GET", "/api/health/sources").json();
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["running"], false);
  const std::set<std::string> states = {"ok",      "empty",   "refused",   "limited",
                                        "timeout", "network", "malformed", "unconfigured"};
  std::set<std::string> ids;
  for (const Json& row : listed["sources"]) {
    SCOPED_TRACE(row.dump());
    ids.insert(row["id"].get<std::string>());
    // For the sources without a registered answer only a known state is required; what they make
    // of the fake's default answer is left open.
    EXPECT_TRUE(states.count(row["state"].get<std::string>()));
    EXPECT_FALSE(row["detail"].get<std::string>().empty());
    EXPECT_FALSE(row["checked_at"].get<std::string>().empty());
    // A second entry here would mean that the refused second start had probed after all.
    EXPECT_EQ(row["history"], Json::array({row["state"]})) << "one run, one probe";
    for (const char* key : {"name", "kind", "latency_ms", "items", "last_ok_at"})
      EXPECT_TRUE(row.contains(key)) << key;
  }
  const std::set<std::string> expected = {
      "hn",           "reddit",       "appstore",  "github",      "rss",
      "bilibili",     "juejin",       "v2ex",      "rss_cn",      "weibo",
      "douyin",       "xiaohongshu",  "rsshub_cn", "appstore_cn", "search_bing",
      "search_baidu", "search_sogou", "search_hn", "model",       "notify"};
  // Compares the whole set, so a dependency that is added or dropped has to be entered here. A set
  // hides an id listed twice; the size check on the diagnostics below looks at the plain count.
  EXPECT_EQ(ids, expected);
  for (const Json& row : listed["sources"]) {
    // Only these three were given a good answer above. For them the time of the last success is
    // the time of this check.
    if (row["id"] == "hn" || row["id"] == "model" || row["id"] == "notify") {
      EXPECT_EQ(row["state"], "ok") << row.dump();
      EXPECT_EQ(row["last_ok_at"], row["checked_at"]);
    }
  }
  // The hits were read and counted, yet the store holds as many signals as before.
  EXPECT_EQ(app_.store->signals().size(), signals_before);
  ASSERT_EQ(fake_.count("/hook"), 1u);
  // The body is sent with non-ASCII characters escaped, so the search uses the escaped form.
  EXPECT_NE(fake_.requests("/hook")[0].body.find("\\u6d4b\\u8bd5"), std::string::npos)
      << "the message says it is a test (测试)";

  Json diagnostics = call("GET", "/api/diagnostics").json();
  // The diagnostics carry one entry for each dependency, in a fixed order that begins with "hn".
  ASSERT_EQ(diagnostics["source_health"].size(), expected.size());
  EXPECT_EQ(diagnostics["source_health"][0]["id"], "hn");
  EXPECT_EQ(diagnostics["source_health"][0]["state"], "ok");
}

TEST_F(SourceHealthTest, ARunEndsWithinItsBoundAndTheDailyRunSendsNoTestMessage) {
  // A bound of 0.3 seconds against a source that never answers, so the bound is what ends the run.
  app_.health = std::make_unique<SourceHealth>(*app_.store, 0.3);
  fake_.on("GET", "/api/v1/search", hang());
  fake_.on("POST", "/hook", FakeUpstream::json({{"code", 0}}));
  set({{"notify_webhook", fake_.base() + "/hook"}});

  const auto start = std::chrono::steady_clock::now();
  // run_daily() works in the calling thread, so the time can be measured around it and the stored
  // result read without waiting. It returns true when it ran and false when today's run is already
  // done.
  EXPECT_TRUE(app_.health->run_daily());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(app_.health->run_daily()) << "once a day";
  const Json stored = app_.store->source_health();
  EXPECT_EQ(stored["hn"]["state"], "timeout");
  // The webhook is set and would answer, so the missing row and the missing request come from the
  // daily run leaving the notification out.
  EXPECT_FALSE(stored.contains("notify"));
  EXPECT_EQ(fake_.count("/hook"), 0u);
}

TEST_F(SourceHealthTest, TheTestNotificationReportsEachChannelOnItsOwn) {
  // With no channel set up, the route answers with an error that says what to fill in.
  EXPECT_EQ(call("POST", "/api/notify/test", {}, "{}").json()["error"],
            "还没有设置通知方式：先填写 Webhook，或收件邮箱和 SMTP 服务器，保存后再发测试通知");

  // A working webhook beside a mail server that nothing answers: the mail's failure shows.
  set({{"notify_webhook", fake_.base() + "/robot/send"},
       {"notify_email_to", "me@example.com"},
       {"smtp_host", "127.0.0.1"},
       {"smtp_port", std::to_string(testing::free_port())}});
  fake_.on("POST", "/robot/send", FakeUpstream::json({{"errcode", 0}}));
  // Unlike a real notification, where the webhook wins and no mail is sent, the test tries both
  // channels and reports each one.
  Json sent = call("POST", "/api/notify/test", {}, "{}").json();
  // "ok" says that the test was carried out; whether everything arrived is in "all_sent", which
  // one failed channel turns false.
  EXPECT_EQ(sent["ok"], true);
  EXPECT_EQ(sent["all_sent"], false);
  // Names the channel that real notifications go through, not every channel that was tried.
  EXPECT_EQ(sent["used"], "webhook");
  ASSERT_EQ(sent["channels"].size(), 2u);
  EXPECT_EQ(sent["channels"][0]["channel"], "webhook");
  EXPECT_EQ(sent["channels"][0]["ok"], true);
  EXPECT_EQ(sent["channels"][0]["detail"], "测试消息已发出：请到群里确认收到");
  EXPECT_EQ(sent["channels"][1]["channel"], "mail");
  EXPECT_EQ(sent["channels"][1]["ok"], false);
  // Only the start is fixed, since the text in the brackets is the connection error.
  EXPECT_EQ(sent["channels"][1]["detail"].get<std::string>().rfind("邮件没有发出（", 0), 0u)
      << sent["channels"][1]["detail"];
  ASSERT_EQ(fake_.count("/robot/send"), 1u);
  EXPECT_NE(fake_.requests("/robot/send")[0].json()["text"]["content"].get<std::string>().find(
                "测试通知"),
            std::string::npos);

  // A bot that answers 200 and says no has not received it; a mail server that takes the
  // message has.
  testing::FakeSmtp smtp;
  set({{"smtp_port", std::to_string(smtp.port())}, {"smtp_ssl", "0"}});
  // Takes the place of the good answer on the same path. The webhook, the recipient and the host
  // stay as set before; just the mail port and the encryption change.
  fake_.on("POST", "/robot/send",
           FakeUpstream::json({{"errcode", 310000}, {"errmsg", "sign not match"}}));
  Json refused = call("POST", "/api/notify/test", {}, "{}").json();
  EXPECT_EQ(refused["all_sent"], false);
  EXPECT_EQ(refused["channels"][0]["ok"], false);
  // The HTTP status was 200, so this failure comes from the error code in the body, shown as the
  // key, the number and the tool's own message.
  EXPECT_EQ(refused["channels"][0]["detail"],
            "机器人拒收了消息（errcode 310000 sign not match）：检查 Webhook "
            "地址是否完整，以及机器人的关键词、IP 白名单等安全设置");
  EXPECT_EQ(refused["channels"][1]["ok"], true);
  EXPECT_EQ(refused["channels"][1]["detail"], "测试邮件已发出：请查收（也看看垃圾邮件）");
  // A single mail: the first call went to the port where nothing listened, and only the second
  // reached this server.
  ASSERT_EQ(smtp.mails().size(), 1u);
  EXPECT_EQ(smtp.mails()[0].to, std::vector<std::string>{"<me@example.com>"});
}

}  // namespace
}  // namespace fennix::services
