// The desktop API through the real program over HTTP: the settings-like routes (templates,
// phone access and its QR codes, search settings), the user's work on signals and cards,
// imports, usage tracking and the focus report, each as a table of requests and answers.
// Every outside service points at a local fake that knows nothing, so no test leaves the
// machine.
#include <gd.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <zbar.h>

#include <memory>
#include <regex>
#include <thread>

#include "support/command_output.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

// The text of the QR code in a PNG image, or "" when none is found.
std::string decode_qr(const std::string& png) {
  // gd takes the buffer as a plain void pointer, so the cast drops the const of png.data(). The
  // decoder only reads from it.
  gdImagePtr img = gdImageCreateFromPngPtr(static_cast<int>(png.size()), (void*)png.data());
  if (!img) return "";
  int w = gdImageSX(img), h = gdImageSY(img);
  // One byte of brightness for each pixel, row after row without padding, which is the layout of
  // zbar's Y800 format. At a width of 100, pixel (3, 2) lands at 2 * 100 + 3 = 203.
  std::vector<unsigned char> gray(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The value is a palette index or a packed colour, depending on the kind of PNG. The
      // gdImageRed, gdImageGreen and gdImageBlue macros resolve both, so the averaging below needs
      // no case for either.
      int c = gdImageGetPixel(img, x, y);
      gray[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(
          (gdImageRed(img, c) + gdImageGreen(img, c) + gdImageBlue(img, c)) / 3);
    }
  // The pixels are copied into gray by now, so the gd image can go before the scan, and the early
  // return below leaks nothing.
  gdImageDestroy(img);
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The zbar image points into gray and does not copy it, so gray has to outlive both the scan and
  // the reading of the symbol.
  zbar::Image image(w, h, "Y800", gray.data(), gray.size());
  // Zero means no code was found and a negative number means the scan failed. Both give "", and
  // past this line symbol_begin() refers to a real symbol.
  if (scanner.scan(image) <= 0) return "";
  return image.symbol_begin()->get_data();
}

// What Debian's zbarimg reads from the PNG.
std::string zbarimg_text(const std::string& png) {
  // The directory must live until the command has ended, because zbarimg opens the file by its
  // path.
  TempDir tmp;
  // With --raw zbarimg prints the bare text without the "QR-Code:" prefix, and trim takes off the
  // newline it adds. Text that itself begins or ends with white space could therefore not be
  // compared this way.
  return text::trim(command_output(std::string(FENNIX_ZBARIMG) + " --raw -q " +
                                   shell_quoted(tmp.write("qr.png", png).string())));
}

// Runs one installed program for the whole suite and gives each test an HTTP client to it. The
// database is shared too: what one test stores, the later ones see. Tests therefore take a count
// before they change something, work on different seed cards, or rely on running in the order
// written here. A new test that enables phone access, posts focus items or makes a report can
// upset such an expectation elsewhere.
class DesktopApi : public ::testing::Test {
 protected:
  // Runs once, before the first test. The order follows what each part needs: the endpoints need
  // the fake's address, and the program needs the endpoints file and its data directory in its
  // environment when it starts.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    fake_ = new FakeUpstream();
    endpoints_ = new EndpointsOverride(EndpointsOverride::all(fake_->base()));
    auto exe = make_installed_layout(FENNIX_EXE, tmp_->path() / "inst");
    auto env = private_env(tmp_->path());
    env["FENNIX_DATA"] = data_dir().string();
    env["FENNIX_ENDPOINTS"] = endpoints_->file();
    port_ = free_port();
    program_ =
        new Program(exe, {"--port", std::to_string(port_), "--no-browser"}, tmp_->path(), env);
    httplib::Client client("127.0.0.1", port_);
    // Tries up to 500 times with 10 ms between tries, so about 5 seconds of waiting. An answer
    // with any status ends the wait. Running out of tries is not reported here; it shows as status
    // 0 in the tests' first requests.
    for (int i = 0; i < 500 && !client.Get("/api/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void TearDownTestSuite() {
    // The program is asked to stop and waited for first, since it still uses the fake upstream,
    // the endpoints file and the temporary directory that are deleted after it.
    httplib::Client("127.0.0.1", port_).Post("/api/shutdown");
    program_->wait(10);
    delete program_;
    delete endpoints_;
    delete fake_;
    delete tmp_;
  }
  static fs::path data_dir() { return tmp_->path() / "data"; }

  // One answer, copied out of httplib's result. A status of 0 means no answer came at all, and
  // body stays null when the answer is not JSON, as with the PNG and report routes, whose bytes
  // are in raw.
  struct Reply {
    int status = 0;
    Json body;
    std::string raw;
    std::string type;
    std::string cache;
  };
  static Reply wrap(const httplib::Result& r) {
    Reply out;
    // A result without a response must not be dereferenced. The default Reply returned instead
    // fails a status check rather than crashing the test.
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    out.type = r->get_header_value("Content-Type");
    out.cache = r->get_header_value("Cache-Control");
    if (auto parsed = json::parse(r->body)) out.body = *parsed;
    return out;
  }
  Reply post(const std::string& path, const Json& body) {
    return wrap(client_.Post(path, json::dump(body), "application/json"));
  }
  Reply get(const std::string& path) { return wrap(client_.Get(path)); }
  // Fetches the bootstrap data anew on every call, so it shows the card as stored at that moment.
  // An unknown id gives a null value.
  Json card(const std::string& id) {
    // Held as a value because the reply is a temporary: a loop straight over a reference into its
    // body would read freed memory.
    Json cards = get("/api/bootstrap").body["opportunities"];
    for (const Json& c : cards)
      if (c["id"] == id) return c;
    return nullptr;
  }

  static TempDir* tmp_;
  static FakeUpstream* fake_;
  static EndpointsOverride* endpoints_;
  static Program* program_;
  static int port_;
  // gtest builds a fixture object for each test after SetUpTestSuite has run, so port_ already
  // holds the real port here.
  httplib::Client client_{"127.0.0.1", port_};
};

TempDir* DesktopApi::tmp_ = nullptr;
FakeUpstream* DesktopApi::fake_ = nullptr;
EndpointsOverride* DesktopApi::endpoints_ = nullptr;
Program* DesktopApi::program_ = nullptr;
int DesktopApi::port_ = 0;

// The cases depend on their order. The unknown id comes first, while the template is still
// "general" and the keywords are still set, to show that a refusal changes neither. " ecommerce "
// is accepted with its spaces trimmed, and a body without an id falls back to "general".
TEST_F(DesktopApi, TemplateApplySetsTheTemplateAndClearsTheUsersKeywords) {
  // Gives the user keywords of their own, so that the later empty value is the work of the
  // template and not the starting state.
  post("/api/settings", {{"settings", {{"scan_keywords", "发票"}}}});
  struct Case {
    Json body;
    int status;
    std::string error, template_id;
  } cases[] = {
      {{{"id", "nope"}}, 400, "未知模板", "general"},
      {{{"id", " ecommerce "}}, 200, "", "ecommerce"},
      {Json::object(), 200, "", "general"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = post("/api/template/apply", c.body);
    EXPECT_EQ(r.status, c.status);
    Json settings = get("/api/bootstrap").body["settings"];
    EXPECT_EQ(settings["fennix_template"], c.template_id);
    if (c.status != 200) {
      EXPECT_EQ(r.body["error"], c.error);
      EXPECT_EQ(settings["scan_keywords"], "发票");
      continue;
    }
    EXPECT_EQ(r.body["template"]["id"], c.template_id);
    EXPECT_EQ(r.body["settings"]["fennix_template"], c.template_id);
    EXPECT_EQ(settings["scan_keywords"], "");
  }
  EXPECT_EQ(post("/api/template/apply", {{"id", "ecommerce"}}).body["template"]["name"],
            "电商 / 跨境版");
}

// The first check expects an empty token, so this test has to run before the QR test below, which
// also enables phone access on the shared program.
TEST_F(DesktopApi, LanEnableMakesOneCodeAndKeepsIt) {
  EXPECT_EQ(get("/api/lan").body["lan"]["token"], "");
  std::string token;
  // The first round creates the token, the second enables what is already enabled, the third
  // disables and the fourth enables again. The token must survive all of them, or a phone that has
  // scanned the code would be locked out.
  for (bool enabled : {true, true, false, true}) {
    SCOPED_TRACE(enabled);
    Reply r = post("/api/lan/enable", {{"enabled", enabled}});
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.body["restart_required"].get<bool>());
    EXPECT_EQ(r.body["lan"]["enabled"], enabled);
    EXPECT_FALSE(r.body["lan"]["running_lan"].get<bool>());  // only the next start binds
    // Taken from the first reply only, so the comparison below starts to mean something in the
    // second round.
    if (token.empty()) token = r.body["lan"]["token"];
    EXPECT_EQ(r.body["lan"]["token"], token);
  }
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  Json lan = get("/api/lan").body["lan"];
  EXPECT_EQ(lan["url"], "http://" + lan["ip"].get<std::string>() + ":" + std::to_string(port_) +
                            "/?k=" + token);
}

TEST_F(DesktopApi, LanQrCodesCarryTheAccessCodeOnlyToPathsOfThisServer) {
  Json lan = post("/api/lan/enable", {{"enabled", true}}).body["lan"];
  std::string base = "http://" + lan["ip"].get<std::string>() + ":" + std::to_string(port_);
  std::string k = lan["token"];
  struct Case {
    std::string target, decoded;
  } cases[] = {
      {"", lan["url"]},
      {"/x", base + "/x?k=" + k},
      {"/x?y=1", base + "/x?y=1&k=" + k},
      {"@evil.example/", lan["url"]},
      {"//evil.example/", lan["url"]},
      {"https://evil.example/", lan["url"]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The target is encoded so that its own "?" and "=" stay inside the one parameter. The empty
    // case leaves the parameter out altogether.
    Reply r =
        get("/api/lan/qr" + (c.target.empty() ? "" : "?target=" + text::url_encode(c.target)));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.type, "image/png");
    // The picture contains the access code, so no cache may keep it, unlike the /api/qr pictures,
    // which may be cached for an hour.
    EXPECT_EQ(r.cache, "no-store");
    EXPECT_EQ(decode_qr(r.raw), c.decoded);
  }
}

TEST_F(DesktopApi, QrOfAnyTextIsCachedAndNeedsData) {
  Reply missing = get("/api/qr");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["error"], "缺少 data");
  // Two of the three texts are not ASCII. A QR reader may have to guess the encoding of such
  // bytes, so they are read back by two routes, through the library and through the command line
  // tool, and both must return the same UTF-8.
  for (const char* data : {"https://example.com/卡片", "李四", "plain ascii"}) {
    SCOPED_TRACE(data);
    Reply r = get("/api/qr?data=" + text::url_encode(data));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.type, "image/png");
    EXPECT_EQ(r.cache, "public, max-age=3600");
    EXPECT_EQ(decode_qr(r.raw), data);
    EXPECT_EQ(zbarimg_text(r.raw), data);
  }
}

TEST_F(DesktopApi, SearchConfigKeepsTheKeyProtectedAndShowsOnlyItsMask) {
  // A provider without a key is refused, and a key of spaces counts as none. The refusal still has
  // status 200, so ok tells the outcome. Provider and key are trimmed before use: "
  // tvly-secret-1234 " is shown as "…1234", its last four characters. Empty values in the last
  // case clear the setting.
  struct Case {
    Json body;
    bool ok;
    std::string error, provider, masked;
  } cases[] = {
      {{{"provider", "tavily"}, {"api_key", "  "}},
       false,
       "选择了搜索服务就必须填写 API Key（用你自己的 Key，我们只替你调用，不保存到服务器）",
       "",
       ""},
      {{{"provider", " tavily "}, {"api_key", " tvly-secret-1234 "}}, true, "", "tavily", "…1234"},
      {{{"provider", ""}, {"api_key", ""}}, true, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = post("/api/search-config", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.body["error"], c.error);
      continue;
    }
    Json shown = get("/api/search-config").body;
    EXPECT_EQ(shown["provider"], c.provider);
    EXPECT_EQ(shown["has_key"], !c.masked.empty());
    EXPECT_EQ(shown["key_masked"], c.masked);
    // Searches the whole reply and not one field, so the middle part of the key is caught wherever
    // it might turn up.
    EXPECT_EQ(shown.dump().find("secret"), std::string::npos);
  }
  post("/api/search-config", {{"provider", "brave"}, {"api_key", "brave-key-9876"}});
  // The API shows only a mask, so the stored form has to be read from the database file itself,
  // while the program is still running.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "fennix.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, "SELECT api_key FROM user_search WHERE token = 'local'", -1, &row,
                     nullptr);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  // Copied into a string first, because SQLite's text pointer is no longer valid once the
  // statement is finalized.
  std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
  sqlite3_finalize(row);
  sqlite3_close(db);
  // rfind with position 0 matches at the start only. A value with this prefix cannot be the bare
  // key that was posted.
  EXPECT_TRUE(stored.rfind("dpapi:", 0) == 0) << stored;
}

TEST_F(DesktopApi, SignalAndCardStatusAnswerWhetherTheyExist) {
  std::string signal = get("/api/bootstrap").body["signals"][0]["id"];
  // An unknown id is answered with status 200 and ok false, while notes over the limit are a bad
  // request with 400. The second update of opp-seed-01 leaves out the notes, and 4001 characters
  // are just one more than allowed.
  struct Case {
    std::string path;
    Json body;
    int status;
    bool ok;
    std::string error;
  } cases[] = {
      {"/api/signal/status", {{"id", signal}, {"status", "starred"}}, 200, true, ""},
      {"/api/signal/status", {{"id", "sig-none"}, {"status", "starred"}}, 200, false, "信号不存在"},
      {"/api/opportunity/status",
       {{"id", "opp-seed-01"}, {"status", "验证中"}, {"notes", "约了 3 个人"}},
       200,
       true,
       ""},
      {"/api/opportunity/status", {{"id", "opp-seed-01"}, {"status", "已放弃"}}, 200, true, ""},
      {"/api/opportunity/status",
       {{"id", "opp-none"}, {"status", "验证中"}},
       200,
       false,
       "机会卡不存在"},
      {"/api/opportunity/status",
       {{"id", "opp-seed-01"}, {"notes", std::string(4001, 'x')}},
       400,
       false,
       "备注最多 4000 字，请删减后再保存"},
  };
  for (const Case& c : cases) {
    // Cut to 80 so that the case with 4001 characters of notes does not flood a failure message.
    SCOPED_TRACE(c.path + " " + text::cut(c.body.dump(), 80));
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["ok"], c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  Json boot = get("/api/bootstrap").body;
  for (const Json& s : boot["signals"])
    if (s["id"] == signal) {
      EXPECT_EQ(s["status"], "starred");
    }
  Json opp = card("opp-seed-01");
  // This also shows that the refused long notes, sent last, replaced nothing.
  EXPECT_EQ(opp["status"], "已放弃");
  EXPECT_EQ(opp["notes"], "约了 3 个人");  // notes left out stay as they were
}

TEST_F(DesktopApi, LinkingASignalAddsUnverifiedEvidenceOnce) {
  Json sig = get("/api/bootstrap").body["signals"][1];
  std::string id = sig["id"];
  size_t before = card("opp-seed-02")["evidence"].size();
  // The same pair is sent twice: the first time adds evidence, the second is refused. An unknown
  // signal gives 404 and an unknown card 400, and since both come before the successful link, its
  // count of before + 1 proves that they added nothing.
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"signal_id", "sig-none"}, {"opp_id", "opp-seed-02"}}, 404, "信号不存在"},
      {{{"signal_id", id}, {"opp_id", "opp-none"}}, 400, "机会卡不存在"},
      {{{"signal_id", id}, {"opp_id", "opp-seed-02"}}, 200, ""},
      {{{"signal_id", id}, {"opp_id", "opp-seed-02"}}, 400, "这条信号已经在该机会卡证据里"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = post("/api/signal/link", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body["evidence_count"], before + 1);
    } else {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  // New evidence goes to the end of the list, so the last entry is the one just linked.
  Json evidence = card("opp-seed-02")["evidence"].back();
  EXPECT_EQ(evidence["signal_id"], id);
  EXPECT_EQ(evidence["url"], sig["url"]);
  // The evidence holds a shortened copy of the signal's quote, cut at 240 by the same helper.
  EXPECT_EQ(evidence["quote"], text::cut(sig["quote"].get<std::string>(), 240));
  EXPECT_EQ(evidence["verified"], false);
  EXPECT_EQ(evidence["added_by_user"], true);
}

TEST_F(DesktopApi, BulkActionsChangeEverySelectedSignalAtOnceAndAreBounded) {
  const Json signals = get("/api/bootstrap").body["signals"];
  const std::string a = signals[2]["id"], b = signals[3]["id"], c = signals[4]["id"];
  // An unknown id does not fail the batch: the two real signals change and the third is only
  // counted as missing.
  Reply starred = post("/api/signals/status", {{"ids", Json::array({a, b, "sig-none"})}, {"status", "starred"}});
  EXPECT_EQ(starred.body, (Json{{"ok", true}, {"changed", 2}, {"missing", 1}}));
  size_t before = card("opp-seed-03")["evidence"].size();
  Reply linked = post("/api/signals/link", {{"ids", Json::array({a, b})}, {"opp_id", "opp-seed-03"}});
  EXPECT_EQ(linked.body["evidence_count"], before + 2);
  EXPECT_EQ(linked.body["added"], 2);
  // A signal the card already holds is passed over, not added twice.
  linked = post("/api/signals/link", {{"ids", Json::array({b, c, "sig-none"})}, {"opp_id", "opp-seed-03"}});
  // Of the three ids, b is already on the card, c is new and "sig-none" does not exist. One is
  // added to the earlier two, which makes before + 3.
  EXPECT_EQ(linked.body["evidence_count"], before + 3);
  EXPECT_EQ(linked.body["added"], 1);
  EXPECT_EQ(linked.body["already_linked"], 1);
  EXPECT_EQ(linked.body["missing"], 1);
  std::vector<std::string> held;
  const Json linked_card = card("opp-seed-03");
  for (const Json& e : linked_card["evidence"]) held.push_back(e["signal_id"]);
  // Stepping back three from the end below is only valid with at least three entries, so a shorter
  // list has to stop the test here.
  ASSERT_GE(held.size(), 3u);
  // Evidence keeps the order of linking: a and b from the first call, then c. Passing over b in
  // the second call did not move it.
  EXPECT_EQ(std::vector<std::string>(held.end() - 3, held.end()),
            (std::vector<std::string>{a, b, c}));
  const Json listed = get("/api/bootstrap").body["signals"];
  for (const Json& s : listed) {
    if (s["id"] == a || s["id"] == b) {
      EXPECT_EQ(s["status"], "starred") << s["id"];
    }
  }

  Json too_many = Json::array();
  // The same id 201 times is still refused, so the limit of 200 applies to the ids as sent and not
  // to the distinct signals among them.
  for (int i = 0; i < 201; ++i) too_many.push_back(a);
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string error;
  } refusals[] = {
      {"/api/signals/status", {{"ids", Json::array()}, {"status", "done"}}, 400,
       "先勾选要处理的信号，再点批量操作"},
      {"/api/signals/status", {{"ids", too_many}, {"status", "done"}}, 400,
       "一次最多处理 200 条信号（这次选了 201 条）：请分几次操作"},
      {"/api/signals/link", {{"ids", Json::array({"sig-none"})}, {"opp_id", "opp-seed-03"}}, 404,
       "选中的信号都不存在了：刷新列表后再选"},
      {"/api/signals/link", {{"ids", Json::array({a})}, {"opp_id", "opp-none"}}, 400, "机会卡不存在"},
  };
  for (const Case& r : refusals) {
    SCOPED_TRACE(r.path + " " + r.error);
    Reply answer = post(r.path, r.body);
    EXPECT_EQ(answer.status, r.status);
    EXPECT_EQ(answer.body["error"], r.error);
  }
  // The refused status requests asked for "done". Signal a was in the oversized one, so it would
  // show here if part of that batch had been carried out.
  const Json after = get("/api/bootstrap").body["signals"];
  for (const Json& s : after) {
    if (s["id"] == a) {
      EXPECT_EQ(s["status"], "starred") << "a refused action changes nothing";
    }
  }
}

TEST_F(DesktopApi, ExperimentsAreSavedAndMerged) {
  // The first case saves steps and a note. The second sends only replies, as text, and must leave
  // the other fields alone. The third sends text that is no number where a number is needed, and
  // the fourth names no card.
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"opp_id", "opp-seed-03"}, {"steps", {"访谈 5 人"}}, {"note", "先问价格"}}, 200, ""},
      {{{"opp_id", "opp-seed-03"}, {"replies", "3"}}, 200, ""},
      {{{"opp_id", "opp-seed-03"}, {"prepays", "很多"}}, 500, ""},
      {{{"steps", Json::array()}}, 400, "保存失败: 缺少机会卡 id（opp_id）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = post("/api/experiment/save", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body["opp_id"], "opp-seed-03");
    }
    // Only the prefix is fixed for this failure; the rest of the message is left open.
    if (c.status == 500) {
      EXPECT_TRUE(r.body["error"].get<std::string>().rfind("保存失败: ", 0) == 0);
    }
    if (!c.error.empty()) {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  Json saved = get("/api/bootstrap").body["experiments"]["opp-seed-03"];
  EXPECT_EQ(saved["steps"], Json::parse(R"(["访谈 5 人"])"));
  // Sent as the text "3" and stored as a number.
  EXPECT_EQ(saved["replies"], 3);
  EXPECT_EQ(saved["note"], "先问价格");
}

TEST_F(DesktopApi, ImportTakesEveryAcceptedShapeAndNeverReplacesStoredCards) {
  post("/api/opportunity/status", {{"id", "opp-seed-04"}, {"notes", "我的笔记"}});
  size_t stored = get("/api/bootstrap").body["opportunities"].size();
  // Cards may come as text or as a value, in a list of their own or under "opportunities" or
  // "data". Entries that are no object, like the 5, or that have no name_zh are passed over and
  // not counted. A body with nothing in it is a successful import of 0, while unreadable text is
  // an error.
  struct Case {
    std::string name;
    Json body;
    int status;
    int imported;
  } cases[] = {
      {"object with opportunities as text",
       {{"json", R"({"opportunities": [{"id": "opp-import-1", "name_zh": "甲"}]})"}},
       200,
       1},
      {"object with data as a value",
       {{"payload", {{"data", {{{"name_zh", "乙"}}, {{"title", "只有标题"}}}}}}},
       200,
       1},
      {"bare list, placeholder again",
       {{"json", R"([{"id": "opp-import-1", "name_zh": "丙"}, 5])"}},
       200,
       1},
      {"an id already stored", {{"json", R"([{"id": "opp-seed-04", "name_zh": "丁"}])"}}, 200, 1},
      {"a new id of its own", {{"json", R"([{"id": "opp-mine", "name_zh": "戊"}])"}}, 200, 1},
      {"nothing given", Json::object(), 200, 0},
      {"not JSON", {{"json", "{oops"}}, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post("/api/import_opps", c.body);
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 200) {
      EXPECT_EQ(r.body["imported"], c.imported);
    }
    if (c.status == 500) {
      EXPECT_TRUE(r.body["error"].get<std::string>().rfind("导入失败: ", 0) == 0) << r.raw;
    }
  }
  Json cards = get("/api/bootstrap").body["opportunities"];
  // Five cases import one card each. If a card had replaced another with the same id, the sum
  // would be smaller.
  EXPECT_EQ(cards.size(), stored + 5);
  std::set<std::string> names;
  for (const Json& c : cards) {
    std::string id = c["id"], name = c["name_zh"];
    names.insert(name);
    // 甲 and 丙 both arrive with the placeholder "opp-import-1", 乙 has no id and 丁 carries that of a
    // stored card. All four get a fresh id, and the pattern of exactly six hex digits rules out
    // the placeholder itself.
    if (name == "甲" || name == "乙" || name == "丙" || name == "丁") {
      EXPECT_TRUE(std::regex_match(id, std::regex("opp-import-[0-9a-f]{6}"))) << id;
      EXPECT_EQ(c["status"], "待验证");
      EXPECT_EQ(c["verdict"], "validate_first");
    }
    if (name == "戊") {
      EXPECT_EQ(id, "opp-mine");
    }
  }
  // Each count in a set is 0 or 1, so a sum of 4 means that none of the four is missing and the
  // checks in the loop ran for each.
  EXPECT_EQ(names.count("甲") + names.count("乙") + names.count("丙") + names.count("丁"), 4u);
  EXPECT_EQ(card("opp-seed-04")["notes"], "我的笔记");
}

TEST_F(DesktopApi, VotesFocusItemsAndMetricsAlwaysAnswerOk) {
  // All of these are answered with ok, including those that store nothing; only the tables read
  // below tell them apart. The vote "maybe", the vote without a title, the item without a type and
  // the item that is no object leave no row.
  struct Case {
    std::string path;
    Json body;
  } cases[] = {
      {"/api/feedback", {{"title", "对账工具"}, {"url", "https://a.example/"}, {"vote", "up"}}},
      {"/api/feedback", {{"title", "对账工具"}, {"vote", "maybe"}}},
      {"/api/feedback", {{"vote", "down"}}},
      {"/api/focus", {{"item", {{"title", "对账工具"}, {"type", "opportunity"}}}}},
      {"/api/focus",
       {{"item", {{"title", "对账工具"}, {"type", "opportunity"}, {"url", "https://a.example/"}}}}},
      {"/api/focus", {{"item", {{"title", "没有类型"}}}}},
      {"/api/focus", {{"item", "不是对象"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Json({{"ok", true}}));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "fennix.db").c_str(), &db), SQLITE_OK);
  // Runs a query that yields one number and returns the first column of its first row.
  auto count = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM feedback"), 1);
  // Counts the whole table, so no earlier test may have posted a focus item.
  EXPECT_EQ(count("SELECT COUNT(*) FROM focus_items"), 1);
  // The two posts with the same title and type share one row, although only the second has a URL,
  // and raise its count to 2.
  EXPECT_EQ(count("SELECT count FROM focus_items WHERE title = '对账工具'"), 2);
  sqlite3_close(db);

  post("/api/scan", {{"sources", {"nope"}}});  // refused: records no event
  Reply metrics = get("/api/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_TRUE(metrics.body["counts"].is_object());
  EXPECT_TRUE(metrics.body["by_day"].is_array());
  // A day is listed only when something happened on it.
  for (const Json& day : metrics.body["by_day"]) {
    EXPECT_GT(day["n"].get<int>(), 0);
  }
}

TEST_F(DesktopApi, FocusReportListsPostedAndStoredItemsOnce) {
  // Stored first and then posted again in the report request with the same title and type, so that
  // the report has a duplicate to merge.
  post("/api/focus", {{"item", {{"title", "小红书排期"}, {"type", "signal"}}}});
  Reply r =
      post("/api/report/focus",
           {{"focus",
             {{{"type", "question"}, {"title", "做什么赚钱"}},
              {{"type", "signal"}, {"title", "小红书排期"}, {"url", "javascript:alert(1)"}},
              {{"type", ""}, {"title", "无类型"}},
              {{"type", "opportunity"}, {"title", "[对账]"}, {"url", "https://a.example/x"}}}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  std::string md_url = r.body["md"], html_url = r.body["url"];
  EXPECT_TRUE(md_url.rfind("/files/reports/", 0) == 0) << md_url;
  EXPECT_NE(html_url.find(".html"), std::string::npos);
  std::string md = get(md_url).raw;
  // Only the beginning is compared, since the time of creation follows it.
  EXPECT_EQ(md.rfind("# Tolvane · 我的关注报告\n\n> 生成于 ", 0), 0u) << md;
  // The posted order is kept and each type becomes its label. The signal's javascript: address is
  // dropped and its title stays as plain text.
  EXPECT_NE(md.find("1. **[我的提问]** 做什么赚钱\n2. **[信号]** 小红书排期\n"), std::string::npos)
      << md;
  EXPECT_EQ(md.find("javascript:"), std::string::npos);
  EXPECT_NE(md.find("3. **[内容]** 无类型\n"), std::string::npos) << md;
  // A title's brackets stay text: escaped, they cannot begin a link.
  EXPECT_NE(md.find("4. **[机会]** \\[对账\\]（[打开来源](https://a.example/x)）"),
            std::string::npos)
      << md;
  // The inner find gives the first place of the title and the outer one searches on from just
  // behind it, so finding nothing means it occurs once.
  EXPECT_EQ(md.find("小红书排期", md.find("小红书排期") + 1), std::string::npos);  // once
  EXPECT_NE(md.find("每天自动重新分析排序。"), std::string::npos);
  EXPECT_NE(md.find("- 3 天内没有付费证据就换方向。\n"), std::string::npos);
  std::string html = get(html_url).raw;
  EXPECT_EQ(html.rfind("<!doctype html><meta charset='utf-8'><title>Tolvane关注报告</title>", 0),
            0u);
  EXPECT_NE(html.find("<p>## 一、我关注的内容（按最近点击/提问排序）</p>"), std::string::npos);
  // The HTML page shows the title without the backslashes that the Markdown needs.
  EXPECT_NE(html.find("<p>4. **[机会]** [对账]（"), std::string::npos) << html;
  EXPECT_EQ(get("/api/bootstrap").body["reports"].size(), 0u);  // not a listed report
}

TEST_F(DesktopApi, OpenFolderWithoutADesktopAnswersThePath) {
  // An empty name opens the data directory itself.
  struct Case {
    std::string which;
    fs::path folder;
  } cases[] = {{"reports", data_dir() / "reports"}, {"", data_dir()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    Reply r = post("/api/open_folder", {{"which", c.which}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["path"], c.folder.string());
    // Without a desktop the request still succeeds, and the message ends with the full path so
    // that the user can go there by hand.
    EXPECT_EQ(
        r.body["message"],
        "这台电脑没有可用的桌面，无法在这里打开文件夹；请到这个位置查看：" + c.folder.string());
  }
}

}  // namespace
}  // namespace fennix::testing
