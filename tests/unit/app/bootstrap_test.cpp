// The first screen on a fresh data directory seeded from the shipped sample data, and the
// settings route with its protected keys.
#include <gtest/gtest.h>

#include "analysis/scoring.h"
#include "support/handler_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fennix::app {
using api::Answer;
using api::HandlerTest;
namespace {
namespace fs = std::filesystem;

// Starts the application on a fresh data directory filled from the shipped seed. The tests send
// requests through call() and compare the answers with the store or the seed file, so they hold
// when the seed's contents change, as long as it stays large enough for the paging test.
class FirstScreenTest : public HandlerTest {
 protected:
  FirstScreenTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed") {}
};

TEST_F(FirstScreenTest, FreshDataDirectoryIsSeededAndServedInCardOrder) {
  // No request has been made yet, so building the application must already have created these
  // folders.
  for (const char* dir : {"reports", "exports", "backups"})
    EXPECT_TRUE(fs::is_directory(app_.data_dir / dir)) << dir;
  EXPECT_TRUE(app_.seeded);

  Answer a = call("GET", "/api/bootstrap");
  ASSERT_EQ(a.status, 200);
  Json boot = a.json();
  std::vector<std::string> keys;
  for (auto it = boot.begin(); it != boot.end(); ++it) keys.push_back(it.key());
  // The payload keeps its keys in insertion order, so this pins the order as well as the names: a
  // key added, renamed or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "stats", "meta", "signals", "signals_total",
                                            "signal_facets", "opportunities", "sources", "settings",
                                            "templates", "latest_scan", "scans", "reports",
                                            "experiments", "lan", "first_run", "intel"}));
  EXPECT_FALSE(boot.contains("ok"));  // the payload is sent without the envelope
  EXPECT_TRUE(boot["first_run"].get<bool>());
  EXPECT_TRUE(boot["app"]["seeded"].get<bool>());
  EXPECT_EQ(boot["app"]["name"], "Tolvane");
  EXPECT_EQ(boot["app"]["data_date"], boot["meta"]["date"]);
  EXPECT_EQ(boot["sources"].size(), 13u);
  EXPECT_EQ(boot["lan"]["port"], 17420);  // not bound yet
  // The seed brings signals and cards but no scan record.
  EXPECT_TRUE(boot["latest_scan"].is_null());

  Json seed_signals = json::read_file(FENNIX_SOURCE_DIR "/seed/signals.json").value();
  // The seed file may be a bare list or an object with the list under "signals"; both are reduced
  // to the list.
  if (seed_signals.is_object()) seed_signals = seed_signals["signals"];
  EXPECT_EQ(boot["stats"]["signals"], seed_signals.size());
  EXPECT_EQ(boot["signals"].size(), seed_signals.size());
  Json cards = boot["opportunities"];
  // Guards the loops below, which would pass without checking anything if no card came back.
  ASSERT_GE(cards.size(), 8u);
  // Comparing neighbours is enough to prove the whole list is ordered; equal keys are allowed.
  for (size_t i = 1; i < cards.size(); ++i)
    EXPECT_LE(scoring::sort_key(cards[i - 1]), scoring::sort_key(cards[i])) << i;
  for (const Json& card : cards) {
    EXPECT_TRUE(card.contains("total"));
    EXPECT_TRUE(card.contains("grade"));
    EXPECT_EQ(card["feedback_boost"], 0);
  }
}

TEST_F(FirstScreenTest, SettingsRouteStoresKnownKeysAndNeverEchoesSecrets) {
  // Known and unknown keys are mixed on purpose: an unknown key is dropped without failing the
  // request, and the known ones beside it are still stored.
  Answer a = call("POST", "/api/settings", {},
                  R"({"settings": {"llm_key": "sk-test-1234567890abcd", "theme": "light",
                                   "meta": "x", "unknown": "y"}})");
  ASSERT_EQ(a.status, 200);
  Json settings = a.json()["settings"];
  EXPECT_EQ(settings["theme"], "light");
  EXPECT_FALSE(settings.contains("unknown"));
  // The mask is an ellipsis and the last four characters. It exists in answers only: the store,
  // read on the next line, gives back the full key.
  EXPECT_EQ(settings["llm_key"], "…abcd");
  EXPECT_EQ(app_.store->get_settings()["llm_key"], "sk-test-1234567890abcd");

  // The interface sends the mask back with the other settings: the key stays as it was.
  call("POST", "/api/settings", {}, R"({"settings": {"llm_key": "…abcd", "theme": "dark"}})");
  EXPECT_EQ(app_.store->get_settings()["llm_key"], "sk-test-1234567890abcd");
  // An empty value clears the key, unlike the mask, which leaves it alone. A client must therefore
  // never send an empty string to mean "unchanged".
  call("POST", "/api/settings", {}, R"({"settings": {"llm_key": ""}})");
  EXPECT_EQ(app_.store->get_settings()["llm_key"], "");

  call("POST", "/api/settings", {}, R"({"settings": {"smtp_password": "hunter2-secret"}})");
  // SQLite may hold recent writes in the -wal file until a checkpoint, so the main file alone
  // could lack the password simply because it had not arrived there yet.
  std::string db = testing::read_file(app_.data_dir / "fennix.db") +
                   testing::read_file(app_.data_dir / "fennix.db-wal");
  EXPECT_EQ(db.find("hunter2-secret"), std::string::npos);
  EXPECT_EQ(call("GET", "/api/bootstrap").json()["settings"]["smtp_password"], "…cret");
}

TEST_F(FirstScreenTest, NoAnswerTheSettingsScreenReadsCarriesASavedSecret) {
  // Both variables are overridden for this test, so the values on the machine running it cannot
  // shape the answers.
  testing::ScopedEnv local("LOCALAPPDATA", (tmp_.path() / "local").string());
  testing::ScopedEnv env_key("FENNIX_LLM_KEY", std::nullopt);
  // The order matters: the requests below pick secrets by index, the first three for the settings
  // route, then one for the model route and one for the search route.
  const std::vector<std::string> secrets = {"sk-analysis-0123456789", "hunter2-password",
                                            "https://hooks.example/robot/send?key=tok-777",
                                            "sk-chat-model-98765432", "tvly-search-key-5555"};
  call("POST", "/api/settings", {},
       Json{{"settings",
             {{"llm_key", secrets[0]}, {"smtp_password", secrets[1]}, {"notify_webhook", secrets[2]}}}}
           .dump());
  call("POST", "/api/llm/config", {}, Json{{"base", "https://api.example.com/v1"}, {"key", secrets[3]}}.dump());
  call("POST", "/api/search-config", {}, Json{{"provider", "tavily"}, {"api_key", secrets[4]}}.dump());

  // Also read by index further down: 0 is the first screen, 3 the model configuration and 4 the
  // search configuration. Add new answers at the end.
  const std::vector<std::string> answers = {
      call("GET", "/api/bootstrap").body,
      call("POST", "/api/settings", {}, R"({"settings": {"theme": "dark"}})").body,
      call("POST", "/api/template/apply", {}, R"({"id": "general"})").body,
      call("GET", "/api/llm/config").body,
      call("GET", "/api/search-config").body,
  };
  // Ten characters from the fifth onward are looked for, "nalysis-01" for the first secret, so a
  // partly shown secret is caught too. A mask shows only four characters of the secret and cannot
  // match.
  for (const std::string& answer : answers)
    for (const std::string& secret : secrets)
      EXPECT_EQ(answer.find(secret.substr(4, 10)), std::string::npos) << secret << " in " << answer;
  const Json boot = Json::parse(answers[0]);
  EXPECT_EQ(boot["settings"]["notify_webhook"], "…-777");
  EXPECT_EQ(boot["settings"]["smtp_password"], "…word");
  EXPECT_EQ(Json::parse(answers[3])["key_masked"], "…5432");
  EXPECT_EQ(Json::parse(answers[4])["key_masked"], "…5555");
}

// The ids of a list of signal records, in order.
std::vector<std::string> ids_of(const Json& signals) {
  // Order is kept, so comparing two of these lists also compares how the signals are sorted.
  std::vector<std::string> out;
  for (const Json& sig : signals) out.push_back(json::str(sig, "id"));
  return out;
}

TEST_F(FirstScreenTest, TheFirstScreenIsBoundedAndTheLibraryIsPagedThroughTheServer) {
  const std::vector<std::string> library = ids_of(app_.store->signals());
  // With 5 signals on the first screen and pages of 50, more than 60 guarantees at least two
  // further pages, at offsets 5 and 55.
  ASSERT_GT(library.size(), 60u);
  app_.store->set_settings({{"first_screen_signals", "5"}});
  Json boot = call("GET", "/api/bootstrap").json();
  EXPECT_EQ(ids_of(boot["signals"]),
            std::vector<std::string>(library.begin(), library.begin() + 5));
  EXPECT_EQ(boot["signals_total"], library.size());
  // The facets count the whole library and not just the five signals sent, so the counts per
  // source must add up to the total.
  long long by_source = 0;
  for (const auto& [source, n] : boot["signal_facets"]["source"].items()) by_source += n.get<int>();
  EXPECT_EQ(by_source, static_cast<long long>(library.size()));

  // The pages after the first screen carry on where it stops, to the end of the library.
  std::vector<std::string> walked = ids_of(boot["signals"]);
  // Offsets run 5, 55, 105 and so on, and the last page may be short. Equality with the library at
  // the end shows that no signal is skipped, repeated or moved between pages.
  for (size_t offset = 5; offset < library.size(); offset += 50) {
    Json page = call("GET", "/api/signals?offset=" + std::to_string(offset) + "&limit=50").json();
    EXPECT_TRUE(page["ok"].get<bool>());
    EXPECT_EQ(page["total"], library.size());
    for (const std::string& id : ids_of(page["signals"])) walked.push_back(id);
  }
  EXPECT_EQ(walked, library);

  // The q value is 对账 in percent-encoded UTF-8. The two filters narrow together, so each signal
  // returned has to satisfy both.
  Json paying = call("GET", "/api/signals?money=L3_paying&q=%E5%AF%B9%E8%B4%A6").json();
  for (const Json& sig : paying["signals"]) {
    EXPECT_EQ(sig["money_level"], "L3_paying");
    EXPECT_NE(json::dump(sig).find("对账"), std::string::npos) << json::dump(sig);
  }

  // A setting that is no count gives the usual bound; the seed is below it.
  app_.store->set_settings({{"first_screen_signals", "many"}});
  EXPECT_EQ(call("GET", "/api/bootstrap").json()["signals"].size(), library.size());
}

TEST_F(FirstScreenTest, PagesWithBadBoundsAreRefusedInWords) {
  // A negative number, a word and an exponent form: "1e3" is refused as a whole, not read as 1 or
  // 1000. The message names the parameter at fault.
  struct Case {
    const char* target;
    const char* error;
  } cases[] = {
      {"/api/signals?offset=-1", "翻页参数「offset」应是不小于 0 的整数：请刷新本页后再翻页"},
      {"/api/signals?offset=x", "翻页参数「offset」应是不小于 0 的整数：请刷新本页后再翻页"},
      {"/api/signals?limit=1e3", "翻页参数「limit」应是不小于 0 的整数：请刷新本页后再翻页"},
  };
  for (const Case& c : cases) {
    Answer a = call("GET", c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    EXPECT_EQ(a.json()["error"], c.error) << c.target;
  }
  // A page larger than the browser draws at once is cut.
  EXPECT_EQ(call("GET", "/api/signals?limit=100000").json()["limit"], 500);
}

// The same seed with the second constructor argument true, which turns on site mode. A request
// without the owner's cookie is then answered as a visitor's.
class SiteVisitorTest : public HandlerTest {
 protected:
  SiteVisitorTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", true) {}
};

TEST_F(SiteVisitorTest, VisitorsSeeANarrowedFirstScreenAndCannotChangeSettings) {
  // Stored first, so its absence below means the answer leaves it out. For visitors the key is
  // missing altogether, not masked.
  app_.store->set_settings({{"notify_webhook", "https://hooks.example/abc"}});
  Json boot = call("GET", "/api/bootstrap").json();
  EXPECT_TRUE(boot["site_mode"].get<bool>());
  EXPECT_FALSE(boot["owner_view"].get<bool>());
  EXPECT_TRUE(boot["customer_view"].get<bool>());
  EXPECT_FALSE(boot["settings"].contains("notify_webhook"));
  EXPECT_EQ(boot["scans"], Json::array());
  // The visitor's count covers the signals this answer carries, so it gives away nothing about a
  // larger library.
  EXPECT_EQ(boot["stats"]["signals"], boot["signals"].size());

  Answer refused = call("POST", "/api/settings", {}, R"({"settings": {"theme": "light"}})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"], api::kOwnerOnly);
  // The refusal must also come before any write: the theme is still the one in force before the
  // request.
  EXPECT_EQ(app_.store->get_settings()["theme"], "dark");

  // The owner is recognised by a session opened on the server and sent back in the fennix_owner
  // cookie; the same route then gives the full view.
  Json owner =
      call("GET", "/api/bootstrap", {{"Cookie", "fennix_owner=" + app_.owner_sessions.open()}})
          .json();
  EXPECT_TRUE(owner["owner_view"].get<bool>());
  EXPECT_FALSE(owner["customer_view"].get<bool>());
}

TEST_F(SiteVisitorTest, VisitorsPageThroughTheSampleOnlyAndTheOwnerThroughEverything) {
  Json scanned = Json::array();
  for (int i = 0; i < 3; ++i)
    scanned.push_back({{"id", "sig-scan-" + std::to_string(i)},
                       {"source", "hn"},
                       {"url", "https://example.com/scan/" + std::to_string(i)},
                       {"title", "owner's find " + std::to_string(i)},
                       {"signal_score", 99}});
  // Passing a scan id marks these three as found by a scan, while the seeded signals keep an empty
  // scan_id. That mark is what separates the visitor's sample from the owner's library.
  app_.store->add_signals(scanned, "scan-1");
  const std::string owner = "fennix_owner=" + app_.owner_sessions.open();

  Json boot = call("GET", "/api/bootstrap").json();
  Json page = call("GET", "/api/signals?limit=500").json();
  // The totals are taken after narrowing; counting the whole library here would tell visitors how
  // much the owner has found.
  EXPECT_EQ(page["total"], boot["signals_total"]);
  EXPECT_EQ(page["total"], boot["stats"]["signals"]);
  for (const Json& sig : page["signals"]) EXPECT_EQ(sig["scan_id"], "") << json::dump(sig);

  Json everything = call("GET", "/api/signals?limit=500", {{"Cookie", owner}}).json();
  EXPECT_EQ(everything["total"], page["total"].get<int>() + 3);
  // A score of 99 puts the scanned signals at the top of the owner's list.
  EXPECT_EQ(everything["signals"][0]["scan_id"], "scan-1");
}

}  // namespace
}  // namespace fennix::app
