// Pages and counts of the listed library: the same signals in the same order as the whole
// listing, narrowed by the interface's filters, and current after signals are added or a status
// changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store_fixture.h"
#include "util/json_text.h"

namespace fennix {
namespace {

using testing::StoreTest;

Json signal(const std::string& id, int score, Json extra = Json::object()) {
  Json sig = {{"id", id},
              {"source", "hn"},
              {"platform", "Hacker News"},
              {"url", "https://example.com/" + id},
              {"date", "2026-03-01"},
              {"lang", "en"},
              {"title", "Need " + id},
              {"quote", ""},
              {"money_level", "L1_time_cost"},
              {"confidence", "medium"},
              {"status", "new"},
              {"dedupe_key", "key-" + id},
              {"signal_score", score}};
  for (const auto& [key, value] : extra.items()) sig[key] = value;
  return sig;
}

std::vector<std::string> ids(const SignalList& list) {
  std::vector<std::string> out;
  for (const ListedSignal& sig : list) out.push_back(json::str(*json::parse(sig.json), "id"));
  return out;
}

std::vector<std::string> ids(const Json& records) {
  std::vector<std::string> out;
  for (const Json& sig : records) out.push_back(json::str(sig, "id"));
  return out;
}

class LibraryPageTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;  // no PostgreSQL test server
    store_->add_signals(Json::array({
        signal("a", 90,
               {{"source", "v2ex"},
                {"platform", "V2EX"},
                {"lang", "zh"},
                {"title", "每月手工对账太累"},
                {"money_level", "L3_paying"},
                {"confidence", "high"}}),
        signal("b", 80, {{"title", "[deleted] by user"}}),
        signal("c", 70, {{"quote", "Invoices take HOURS"}, {"money_level", ""}}),
        signal("d", 60, {{"url", "https://example.com/c"}, {"title", "zebra"}}),  // c's post again
        signal("e", 50, {{"region", "cn"}, {"quote_zh", "发票 对账"}}),
    }));
    store_->add_signals(Json::array({signal("f", 85, {{"pain_zh", "对账 要两天"}})}), "scan-1");
  }
};

TEST_F(LibraryPageTest, PagesWalkTheListingInOrder) {
  const std::vector<std::string> listed = ids(store_->signals());
  ASSERT_EQ(listed, (std::vector<std::string>{"a", "f", "c", "e"}));
  for (size_t size : {1u, 3u, 10u}) {
    std::vector<std::string> walked;
    for (size_t offset = 0;; offset += size) {
      SignalPage page = store_->signal_page({}, offset, size);
      EXPECT_EQ(page.total, listed.size()) << size;
      if (page.signals.empty()) break;
      for (const std::string& id : ids(page.signals)) walked.push_back(id);
    }
    EXPECT_EQ(walked, listed) << "pages of " << size;
  }
  // A page is the listing's own record: status and scan id from the columns, region filled.
  SignalPage first = store_->signal_page({}, 1, 1);
  ASSERT_EQ(first.signals.size(), 1u);
  EXPECT_EQ(*json::parse(first.signals[0].json), store_->signals()[1]);
  EXPECT_EQ(first.signals[0].scan_id, "scan-1");
}

TEST_F(LibraryPageTest, FiltersNarrowTheListedLibrary) {
  struct Case {
    const char* what;
    SignalQuery query;
    std::vector<std::string> expected;
  };
  auto query = [](auto set) {
    SignalQuery q;
    set(q);
    return q;
  };
  const Case cases[] = {
      {"source", query([](SignalQuery& q) { q.source = "v2ex"; }), {"a"}},
      {"region filled from the source", query([](SignalQuery& q) { q.region = "cn"; }), {"a", "e"}},
      {"money none", query([](SignalQuery& q) { q.money = "none"; }), {"c"}},
      {"money level", query([](SignalQuery& q) { q.money = "L1_time_cost"; }), {"f", "e"}},
      {"status", query([](SignalQuery& q) { q.status = "new"; }), {"a", "f", "c", "e"}},
      {"first-run sample only",
       query([](SignalQuery& q) { q.without_scan = true; }),
       {"a", "c", "e"}},
      {"a word, letter case aside",
       query([](SignalQuery& q) { q.words = "invoices hours"; }),
       {"c"}},
      {"Chinese words over title, quote_zh and pain_zh",
       query([](SignalQuery& q) { q.words = " 对账 "; }),
       {"a", "f", "e"}},
      {"every word", query([](SignalQuery& q) { q.words = "对账 发票"; }), {"e"}},
      {"words and a filter",
       query([](SignalQuery& q) {
         q.words = "对账";
         q.without_scan = true;
       }),
       {"a", "e"}},
      {"the repeat of a listed post stays out",
       query([](SignalQuery& q) { q.words = "zebra"; }),
       {}},
      {"a value nothing has", query([](SignalQuery& q) { q.source = "nowhere"; }), {}},
  };
  for (const Case& c : cases) {
    SignalPage page = store_->signal_page(c.query, 0, 10);
    EXPECT_EQ(ids(page.signals), c.expected) << c.what;
    EXPECT_EQ(page.total, c.expected.size()) << c.what;
  }
}

TEST_F(LibraryPageTest, PagesFollowAddedSignalsAndChangedStatus) {
  SignalQuery starred;
  starred.status = "starred";
  EXPECT_EQ(store_->signal_page(starred, 0, 10).total, 0u);
  ASSERT_TRUE(store_->update_signal_status("e", "starred"));
  EXPECT_EQ(ids(store_->signal_page(starred, 0, 10).signals), std::vector<std::string>{"e"});

  store_->add_signals(Json::array({signal("g", 99)}));
  SignalPage page = store_->signal_page({}, 0, 1);
  EXPECT_EQ(ids(page.signals), std::vector<std::string>{"g"});
  EXPECT_EQ(page.total, 5u);
}

TEST_F(LibraryPageTest, SignalsAddedLaterAreMergedWhereTheWholeListingPlacesThem) {
  ASSERT_EQ(store_->signal_page({}, 0, 100).total, 4u);  // the index, built before the scans
  const std::string post = "https://example.com/";
  store_->add_signals(
      Json::array({
          signal("h", 70, {{"url", post + "c"}}),     // ties with c: c came first
          signal("i", 75, {{"url", post + "e"}}),     // ranks before e: takes its place
          signal("j", 40, {{"url", post + "a"}}),     // ranks after a: a repeat
          signal("k", 85, {{"date", "2026-03-02"}}),  // newer than f's day
          signal("l", 20, {{"title", "[deleted]"}}),
      }),
      "scan-2");
  store_->signal_counts({});
  store_->add_signals(
      Json::array({signal("m", 30, {{"url", post + "mn"}}), signal("n", 31, {{"url", post + "mn"}}),
                   signal("o", 99, {{"region", "cn"}, {"source", "v2ex"}})}),
      "scan-3");
  const std::vector<std::string> merged = ids(store_->signal_page({}, 0, 100).signals);
  EXPECT_EQ(merged, (std::vector<std::string>{"o", "a", "k", "f", "i", "c", "n"}));
  // A store opened afresh lists the whole library at once.
  Store fresh(db_path());
  EXPECT_EQ(merged, ids(fresh.signals()));
  EXPECT_EQ(json::dump(store_->signal_counts({})), json::dump(fresh.signal_counts({})));
  EXPECT_EQ(json::dump(store_->stats()), json::dump(fresh.stats()));
}

TEST_F(LibraryPageTest, CountsAreOverTheListedSignalsTheQueryAdmits) {
  Json all = store_->signal_counts({});
  EXPECT_EQ(all["total"], 4);
  EXPECT_EQ(all["high_confidence"], 1);
  EXPECT_EQ(all["paying_signals"], 1);
  EXPECT_EQ(json::dump(all["by_source"]), R"({"hn":3,"v2ex":1})");
  EXPECT_EQ(json::dump(all["by_region"]), R"({"cn":2,"intl":2})");
  EXPECT_EQ(json::dump(all["by_money"]), R"({"L1_time_cost":2,"L3_paying":1,"none":1})");
  SignalQuery sample;
  sample.without_scan = true;
  EXPECT_EQ(store_->signal_counts(sample)["total"], 3);
}

}  // namespace
}  // namespace fennix
