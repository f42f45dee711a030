// The real program against a local fake of an OpenAI-compatible service: a keyword scan whose
// conclusion the analysis model writes, and in site mode visitors and the owner sharing one
// keep-alive connection without ever sending each other's key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/endpoints_override.h"
#include "support/fake_openai.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

// Runs the real program with its outside calls directed at fakes inside the test process, then
// checks what it stored and which key it sent. The constructor picks a port, starts the program
// and polls until it answers a ping; the destructor asks for shutdown and waits for the exit.
// FENNIX_ENDPOINTS is read during construction, so an endpoint override has to exist before a
// Running does. Declaring the fakes first also keeps them alive until the program has stopped,
// since locals are destroyed in reverse order.
struct Running {
  Running(TempDir& tmp, std::vector<std::string> extra_args,
          std::map<std::string, std::string> extra_env)
      : port(free_port()), client("127.0.0.1", port) {
    auto exe = make_installed_layout(FENNIX_EXE, tmp.path() / "inst");
    auto env = private_env(tmp.path());
    env["FENNIX_DATA"] = (tmp.path() / "data").string();
    if (const char* endpoints = std::getenv("FENNIX_ENDPOINTS"))
      env["FENNIX_ENDPOINTS"] = endpoints;
    // Applied last, so a test's own values win over the defaults set above.
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> args = {"--port", std::to_string(port), "--no-browser"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    program = std::make_unique<Program>(exe, args, tmp.path(), env);
    // Requests reuse one connection, so callers with different cookies follow each other on the
    // same socket. The second test depends on this.
    client.set_keep_alive(true);
    // At most 500 tries with 10 ms pauses, about five seconds. Running out is not reported here
    // and shows up as failed requests in the test.
    for (int i = 0; i < 500 && !client.Get("/api/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Running() {
    client.Post("/api/shutdown", headers, "", "application/json");
    program->wait(10);
  }
  Json post(const std::string& path, const Json& body, const httplib::Headers& h = {}) {
    auto r = client.Post(path, h, body.dump(), "application/json");
    // No response gives a null Json, so a check such as ["ok"] == true fails instead of reading
    // through an empty result.
    return r ? Json::parse(r->body) : Json();
  }
  Json get(const std::string& path, const httplib::Headers& h = {}) {
    auto r = client.Get(path, h);
    return r ? Json::parse(r->body) : Json();
  }

  // Must stay declared before client: members are initialised in declaration order, and client is
  // built from this port.
  int port;
  httplib::Client client;
  httplib::Headers headers;  // of the closing shutdown request
  std::unique_ptr<Program> program;
};

TEST(ModelOverHttp, AKeywordScanWithAConfiguredModelStoresTheModelsConclusion) {
  TempDir tmp;
  FakeUpstream web;
  web.on("GET", "/api/v1/search",
         FakeUpstream::text(
             read_file(fs::path(FENNIX_TEST_DATA) / "collect" / "international" / "hn_hits.json"),
             "application/json"));
  EndpointsOverride endpoints = EndpointsOverride::all(web.base());
  FakeOpenAI model;
  model.reply("发票整理的抱怨最集中，值得先验证。");
  Running app(tmp, {}, {});
  app.post("/api/settings", {{"settings", {{"llm_base", model.base()}, {"llm_model", "m"}}}});
  ASSERT_EQ(app.post("/api/scan", {{"sources", {"hn"}},
                                   {"keywords", "invoice"},
                                   {"window", "all"},
                                   {"mode", "keyword"}})["ok"],
            true);
  Json status;
  // Gives the scan 14 polls 300 ms apart, a little over four seconds.
  for (int i = 0; i < 14; ++i) {
    status = app.get("/api/scan/status");
    if (!status["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The stored text is a fixed heading, the fake's reply unchanged and a newline, so the scan used
  // the model although its mode is "keyword".
  EXPECT_EQ(app.get("/api/scan/latest")["scan"]["summary"],
            "## 本次扫描结论（AI）\n\n发票整理的抱怨最集中，值得先验证。\n");
}

TEST(ModelOverHttp, VisitorsAndTheOwnerOnOneConnectionEachUseTheirOwnModel) {
  TempDir tmp;
  FakeOpenAI model;
  model.reply("连接成功");
  Running app(
      tmp, {"--site"},
      {{"FENNIX_OWNER_KEY", "owner-test-key"}, {"LOCALAPPDATA", (tmp.path() / "local").string()}});
  // The owner preview gives the browser a session of the owner's.
  auto preview = app.client.Get("/?owner=owner-test-key");
  ASSERT_TRUE(preview);
  std::string set = preview->get_header_value("Set-Cookie");
  // Keeps only the name=value part before the first semicolon, because attributes such as Path are
  // not sent back in a Cookie header.
  httplib::Headers owner = {{"Cookie", set.substr(0, set.find(';'))}};
  app.headers = owner;  // stopping a site is the owner's
  httplib::Headers a = {{"Cookie", "fennix_access=" + std::string(32, 'a')}};
  httplib::Headers b = {{"Cookie", "fennix_access=" + std::string(32, 'b')}};
  ASSERT_EQ(app.post("/api/llm/config", {{"base", model.base()}, {"key", "sk-owner-0000001"}},
                     owner)["ok"],
            true);
  // Visitor a saves a key but no base address, so the owner's base must not be borrowed for it.
  ASSERT_EQ(app.post("/api/llm/config", {{"key", "sk-visitor-a-0001"}}, a)["ok"], true);

  // The second round puts visitor a's call right after the owner's on the connection, where a
  // leftover owner setting would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(app.get("/api/llm/test", a)["ok"], false);  // the server's own local model is down
    EXPECT_EQ(app.get("/api/llm/test", owner)["ok"], true);
    EXPECT_EQ(app.get("/api/llm/test", b)["ok"], false);
  }
  // Two rounds with one successful owner call each make two chats. A third would mean a visitor's
  // call had reached the owner's model.
  ASSERT_EQ(model.chats().size(), 2u);
  for (const auto& sent : model.chats())
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-owner-0000001");
  EXPECT_EQ(app.get("/api/llm/config", a)["key_masked"], "…0001");
  EXPECT_EQ(app.get("/api/llm/config", b)["has_key"], false);

  // No file or database row holds a key in the clear.
  std::string db = read_file(tmp.path() / "data" / "fennix.db");
  // LOCALAPPDATA was pointed at the "local" folder for this run, which is why the config file is
  // looked for there.
  std::string file = read_file(tmp.path() / "local" / "Fennix" / "llm_config.json");
  for (const char* key : {"sk-owner-0000001", "sk-visitor-a-0001"}) {
    EXPECT_EQ(db.find(key), std::string::npos);
    EXPECT_EQ(file.find(key), std::string::npos);
  }
}

}  // namespace
}  // namespace fennix::testing
