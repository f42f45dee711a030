// Watch rules through the real program: a scan against local stand-ins stores signals that a
// rule follows, and the owner's webhook receives one alert naming them, never twice; the inbox
// and the rule's Atom feed list the matches; a match stored before the program was killed is
// delivered after the restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "support/atom_reader.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

// Alerts go out every 20 s; a loaded machine under the sanitizers may need several rounds.
constexpr double kAlertWait = 150;

std::string fixture(const std::string& name) {
  return read_file(fs::path(FENNIX_TEST_DATA) / "collect" / "international" / name);
}

// Runs the installed program on a data folder below the test's folder and talks to it over HTTP.
// FENNIX_ENDPOINTS must already be set when one is constructed, so an EndpointsOverride has to be
// made first. Two in a row on the same TempDir share the data folder, which is how the restart
// test finds its stored match again.
class Desktop {
 public:
  // `exe` as make_installed_layout made it below the test's folder.
  Desktop(const fs::path& exe, const TempDir& tmp, int port)
      : program_(exe, {"--port", std::to_string(port), "--no-browser"}, tmp.path(), env(tmp)),
        client_("127.0.0.1", port) {
    client_.set_read_timeout(60);
    // Up to 18000 tries with 10 ms between them, so at least 180 s. Running out is not reported
    // here; the test's first request fails instead.
    for (int i = 0; i < 18000 && !client_.Get("/api/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Json get(const std::string& path) {
    auto answer = client_.Get(path);
    // No answer gives a null Json and a body that is not JSON a discarded value; neither throws,
    // so the caller's own check has to notice.
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  }
  std::string text(const std::string& path) {
    auto answer = client_.Get(path);
    return answer ? answer->body : "";
  }
  Json post(const std::string& path, const Json& body) {
    auto answer = client_.Post(path, body.dump(), "application/json");
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  }
  // Runs a scan of the stand-ins to its end; the number of signals it added.
  int scan() {
    Json started = post("/api/scan", {{"sources", {"hn", "github"}},
                                      {"keywords", "invoice"},
                                      {"window", "all"},
                                      {"mode", "keyword"}});
    EXPECT_TRUE(started["ok"].get<bool>()) << started.dump();
    Json status;
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // polls stay under the limit
      status = get("/api/scan/status");
      // A status without "running" counts as still running. value() throws on anything but an
      // object, hence the check before it. 600 polls half a second apart allow about 300 s.
      if (status.is_object() && !status.value("running", true)) break;
    }
    // -1 stands for a status without a count, so that it passes neither as signals added nor as
    // none added.
    return status.value("added", -1);
  }
  Program& program() { return program_; }

 private:
  static std::map<std::string, std::string> env(const TempDir& tmp) {
    auto env = private_env(tmp.path());
    env["FENNIX_DATA"] = (tmp.path() / "data").string();
    env["FENNIX_ENDPOINTS"] = std::getenv("FENNIX_ENDPOINTS");
    return env;
  }
  Program program_;
  httplib::Client client_;
};

bool wait_for(const std::function<bool()>& done, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.1) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

TEST(WatchOverHttp, AScanAlertsOnceWithTheMatchedTitlesAndFillsTheInboxAndFeed) {
  TempDir tmp;
  FakeUpstream fake;
  fake.on("GET", "/api/v1/search", FakeUpstream::text(fixture("hn_hits.json"), "application/json"));
  fake.on("GET", "/search/issues",
          FakeUpstream::text(fixture("github_issues.json"), "application/json"));
  fake.on("POST", "/hook", FakeUpstream::json({{"ok", true}}));
  EndpointsOverride endpoints = EndpointsOverride::all(fake.base());
  Desktop app(make_installed_layout(FENNIX_EXE, tmp.path() / "inst"), tmp, free_port());
  ASSERT_TRUE(
      app.post("/api/settings", {{"settings", {{"notify_webhook", fake.base() + "/hook"}}}})["ok"]);
  Json rule = app.post("/api/watch/rules", {{"name", "对账"}, {"query", "invoice"}});
  ASSERT_TRUE(rule["ok"].get<bool>()) << rule.dump();
  // A second rule that the invoice posts should not match: each inbox item below must name the
  // first one.
  ASSERT_TRUE(app.post("/api/watch/rules", {{"name", "k8s"}, {"query", "kubernetes"}})["ok"]);

  ASSERT_GT(app.scan(), 0);
  Json inbox = app.get("/api/watch/inbox");
  ASSERT_FALSE(inbox["items"].empty()) << inbox.dump();
  std::vector<std::string> titles;
  for (const Json& item : inbox["items"]) {
    EXPECT_EQ(item["rule_name"], "对账");
    titles.push_back(item["title"]);
  }
  // The alert (the scan's end is announced on the same webhook too).
  auto alerts = [&] {
    std::vector<Json> out;
    // Requests to the hook are told apart by their title prefix; counting the scan's end as well
    // would break the exact counts below.
    for (const auto& r : fake.requests("/hook"))
      if (r.json()["title"].get<std::string>().starts_with("Tolvane · 提醒："))
        out.push_back(r.json());
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return !alerts().empty(); }, kAlertWait));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["title"], "Tolvane · 提醒：对账");
  // Titles are compared as cut to 80, since the alert need not carry a longer one whole.
  for (const std::string& title : titles)
    EXPECT_NE(alerts()[0]["body"].get<std::string>().find(text::cut(title, 80)), std::string::npos)
        << title;

  // Index 0 is taken to be the rule added first, the one with matches.
  const std::string feed = app.get("/api/watch/rules")["rules"][0]["feed_path"];
  auto entries = atom_entries(app.text(feed));
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), titles.size());

  // The same posts again store nothing and so match nothing; a capture afterwards is alerted
  // alone, so nothing was waiting from the second scan.
  EXPECT_EQ(app.scan(), 0);
  Json captured =
      app.post("/api/capture", {{"url", "https://example.com/own"},
                                {"title", "Invoice follow-ups take my evenings"},
                                {"quote", "I would pay for invoice reminders that just work"}});
  ASSERT_EQ(captured["added"], 1) << captured.dump();
  ASSERT_TRUE(wait_for([&] { return alerts().size() >= 2; }, kAlertWait));
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_TRUE(alerts()[1]["body"].get<std::string>().starts_with("「invoice」有 1 条新信号"))
      << alerts()[1].dump();
  EXPECT_EQ(app.get("/api/watch/inbox")["items"].size(), titles.size() + 1);
  app.post("/api/shutdown", Json::object());
  EXPECT_EQ(app.program().wait(30), 0);
}

TEST(WatchOverHttp, AMatchStoredBeforeAKillIsDeliveredOnceAfterTheRestart) {
  TempDir tmp;
  FakeUpstream hook;
  std::atomic<int> received{0};
  hook.on("POST", "/hook", [&](const ReceivedRequest&) {
    Answer answer = FakeUpstream::json({{"ok", true}});
    // received++ yields 0 for the first request, which hangs, and 1 for the next, which is
    // answered at once. The count rises before the answer, so the test can see a send that is
    // still open.
    if (received++ == 0) answer.delay = Answer::kForever;  // the first send never completes
    return answer;
  });
  EndpointsOverride endpoints = EndpointsOverride::all(hook.base());
  // Both runs use the same port, executable and data folder; the block below ends the first
  // Desktop before the second starts on that port.
  const int port = free_port();
  const fs::path exe = make_installed_layout(FENNIX_EXE, tmp.path() / "inst");
  {
    Desktop app(exe, tmp, port);
    ASSERT_TRUE(app.post("/api/settings",
                         {{"settings", {{"notify_webhook", hook.base() + "/hook"}}}})["ok"]);
    ASSERT_TRUE(app.post("/api/watch/rules", {{"name", "发票"}, {"query", "发票"}})["ok"]);
    ASSERT_EQ(app.post("/api/capture",
                       {{"url", "https://example.com/a"},
                        {"title", "每个月开发票都要手工核对"},
                        {"quote", "每个月开发票都要手工核对，真的很想有个工具"}})["added"],
              1);
    // The request has arrived but gets no answer, so the kill falls between sending the alert and
    // learning that it was delivered.
    ASSERT_TRUE(wait_for([&] { return received >= 1; }, kAlertWait));
    app.program().kill_hard();
  }
  Desktop again(exe, tmp, port);
  ASSERT_TRUE(wait_for([&] { return received >= 2; }, kAlertWait));
  Json inbox = again.get("/api/watch/inbox");
  // Polled because the hook counts a request before answering it, so the program may record the
  // delivery a little after `received` reaches 2.
  ASSERT_TRUE(
      wait_for([&] { return again.get("/api/watch/inbox")["items"][0]["state"] == "sent"; }, 30))
      << inbox.dump();
  // One hung send and one after the restart; a third would mean the match was sent again.
  EXPECT_EQ(received, 2);
  const auto sent = hook.requests("/hook");
  // Index 0 is the send that hung, which the fake's log holds too.
  EXPECT_EQ(sent[1].json()["title"], "Tolvane · 提醒：发票");
  EXPECT_NE(sent[1].json()["body"].get<std::string>().find("每个月开发票都要手工核对"),
            std::string::npos);
  again.post("/api/shutdown", Json::object());
  EXPECT_EQ(again.program().wait(30), 0);
}

}  // namespace
}  // namespace fennix::testing
