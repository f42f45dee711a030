// Watch rules: what a rule admits, the checks of what a user wrote, and the outbox of matches
// recorded while signals are stored, once per (rule, signal), across a reopen of the file.
#include "store/watch_store.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace fennix::store {
namespace {

using testing::kNow;

// Builds a stored-looking signal with defaults that a plain "invoice" rule accepts: source reddit,
// L2 money level, score 60. Fields in extra overwrite the defaults. The dedupe_key follows the id,
// so two ids count as two posts unless a test sets the same key for both.
Json signal(const std::string& id, const std::string& title, Json extra = Json::object()) {
  Json sig = {{"id", id},
              {"source", "reddit"},
              {"platform", "r/smallbusiness"},
              {"url", "https://example.com/" + id},
              {"date", "2026-03-16"},
              {"lang", "en"},
              {"title", title},
              {"money_level", "L2_explicit_wtp"},
              {"dedupe_key", "key-" + id},
              {"signal_score", 60}};
  for (const auto& [key, value] : extra.items()) sig[key] = value;
  return sig;
}

// Fills the rule through read(), so the tests use the same JSON reading as the filter cases. The
// query is set after extra arrives and replaces a query already in it. The id stays unset until
// save_rule assigns one.
WatchRule rule(const std::string& token, const std::string& query, Json extra = Json::object()) {
  WatchRule r;
  r.token = token;
  extra["query"] = query;
  r.read(extra);
  return r;
}

// Helpers over the fixture's store_. Rules are saved first and signals added afterwards, because
// matches are recorded while a signal is being stored.
class WatchStoreTest : public testing::StoreTest {
 protected:
  // Takes the rule by value: save_rule writes the new id into this copy, and only the id reaches
  // the caller. A test that needs the saved rule itself calls save_rule on its own variable.
  long long saved(WatchRule r) {
    EXPECT_EQ(watch().save_rule(r), WatchStore::Saved::ok) << r.query;
    return r.id;
  }
  // Built anew from store_ on each call, so no test keeps one that was bound to the store from
  // before reopen().
  WatchStore watch() { return WatchStore(*store_); }
  // Titles waiting to be sent for one rule. The time in 2099 lies past every retry time these
  // tests set, so a match missing here is held back by its state and not by the clock. Asking does
  // not use a match up: it is due again until mark_sent or mark_failed.
  std::vector<std::string> due_titles(long long rule_id) {
    std::vector<std::string> out;
    for (const DueMatches& batch : watch().due("2099-01-01 00:00:00", 100))
      if (batch.rule.id == rule_id)
        for (const WatchMatch& m : batch.shown) out.push_back(m.title);
    return out;
  }
};

// Each case changes one thing against the base signal. Its score of 60 makes min_score 61 miss by
// one, and its source reddit counts as region intl. Sources may come as a list or as one
// comma-separated string.
TEST_F(WatchStoreTest, FiltersNarrowWhatTheWordsMatch) {
  struct Case {
    const char* why;
    Json rule;
    Json sig;
    bool admitted;
  } cases[] = {
      {"English by word, any case",
       {{"query", "invoice"}},
       {{"title", "I'd pay for INVOICE matching"}},
       true},
      {"not inside a longer word", {{"query", "voice"}}, {{"title", "invoices pile up"}}, false},
      {"Chinese inside text", {{"query", "对账"}}, {{"title", "每个月手工对账太累"}}, true},
      {"every word", {{"query", "invoice tax"}}, {{"title", "invoice reconciliation"}}, false},
      {"OR", {{"query", "tax OR invoice"}}, {{"title", "invoice reconciliation"}}, true},
      {"excluded word", {{"query", "invoice -refund"}}, {{"title", "invoice refund"}}, false},
      {"phrase", {{"query", "\"pay for\""}}, {{"title", "pay someone for it"}}, false},
      {"source listed", {{"query", "invoice"}, {"sources", {"hn"}}}, {{"title", "invoice"}}, false},
      {"source among them",
       {{"query", "invoice"}, {"sources", "hn, reddit"}},
       {{"title", "invoice"}},
       true},
      {"money level below",
       {{"query", "invoice"}, {"min_money", "L3_paying"}},
       {{"title", "invoice"}},
       false},
      {"money level above",
       {{"query", "invoice"}, {"min_money", "L1_time_cost"}},
       {{"title", "invoice"}},
       true},
      {"no money level",
       {{"query", "invoice"}, {"min_money", "L0_rant"}},
       {{"title", "invoice"}, {"money_level", ""}},
       false},
      {"score below", {{"query", "invoice"}, {"min_score", 61}}, {{"title", "invoice"}}, false},
      {"region", {{"query", "invoice"}, {"region", "cn"}}, {{"title", "invoice"}}, false},
      {"region of the source",
       {{"query", "invoice"}, {"region", "intl"}},
       {{"title", "invoice"}},
       true},
  };
  for (const Case& c : cases) {
    WatchRule r;
    r.read(c.rule);
    // A rule with a problem would make a refusal meaningless, so the case must be valid before its
    // filter is judged.
    ASSERT_EQ(rule_problem(r), "") << c.why;
    Json sig = signal("s", "");
    for (const auto& [key, value] : c.sig.items()) sig[key] = value;
    EXPECT_EQ(RuleFilter(r).admits(sig), c.admitted) << c.why;
  }
}

// Each rule breaks one condition, and the whole message is compared, since it is what the user
// reads. The score of 101 is the first value above the range.
TEST_F(WatchStoreTest, WhatIsWrongWithARuleIsSaidInChinese) {
  struct Case {
    Json rule;
    const char* problem;
  } cases[] = {
      {{{"query", ""}}, "请写要关注的词，例如：发票 对账"},
      {{{"query", "\"发票"}}, "引号没有配对：短语要用一对双引号括起来，例如 \"手工对账\""},
      {{{"query", "-退款"}}, "只有排除词还搜不了：请至少写一个要找的词，例如：发票 -退款"},
      {{{"query", "发票"}, {"sources", {"myspace"}}},
       "未知的来源「myspace」：请从列表里选来源，或留空表示全部来源"},
      {{{"query", "发票"}, {"min_money", "rich"}},
       "付费线索的档位不对：请选 仅吐槽、耗时成本、愿意付费、已付费 之一，或留空"},
      {{{"query", "发票"}, {"delivery", "hourly"}}, "提醒方式只能是「即时」或「每日摘要」"},
      {{{"query", "发票"}, {"region", "eu"}}, "地区只能是 国内、国外，或留空表示都要"},
      {{{"query", "发票"}, {"min_score", 101}}, "最低分要在 0 到 100 之间"},
  };
  for (const Case& c : cases) {
    WatchRule r;
    r.read(c.rule);
    EXPECT_EQ(rule_problem(r), c.problem) << c.rule.dump();
  }
}

TEST_F(WatchStoreTest, EachMatchIsRecordedOnceWhenTheSignalIsStored) {
  // Four rules see the same two signals: one that matches, one whose word appears in neither, one
  // of a visitor, and one that is switched off.
  const long long owner = saved(rule(std::string(kOwnerToken), "invoice"));
  const long long nothing = saved(rule(std::string(kOwnerToken), "spreadsheet"));
  const long long visitor = saved(rule("0123456789abcdef0123456789abcdef", "invoice"));
  WatchRule off = rule(std::string(kOwnerToken), "invoice", {{"enabled", false}});
  ASSERT_EQ(watch().save_rule(off), WatchStore::Saved::ok);

  store_->add_signals(
      Json::array({signal("a", "Invoice chasing eats my week"), signal("b", "Looking for a CRM")}));
  EXPECT_EQ(due_titles(owner), std::vector<std::string>{"Invoice chasing eats my week"});
  EXPECT_TRUE(due_titles(nothing).empty());
  // The visitor's match waits in their inbox, not for a message.
  EXPECT_TRUE(due_titles(visitor).empty());
  ASSERT_EQ(watch().inbox("0123456789abcdef0123456789abcdef", 10).size(), 1u);
  EXPECT_EQ(watch().inbox("0123456789abcdef0123456789abcdef", 10)[0].state, "inbox");
  // A disabled rule can be saved, but records no match at all, not even an unsent one.
  EXPECT_EQ(watch().rule_matches(off.id, 10).size(), 0u);

  // The same post seen again, and after a restart: still the one match.
  store_->add_signals(Json::array({signal("a", "Invoice chasing eats my week")}));
  reopen();
  // A new id with the old dedupe_key: the match is tied to the key, so "a2" adds nothing to what
  // "a" recorded before the reopen.
  store_->add_signals(
      Json::array({signal("a2", "Invoice chasing eats my week", {{"dedupe_key", "key-a"}})}));
  EXPECT_EQ(due_titles(owner).size(), 1u);

  std::vector<DueMatches> due = watch().due("2099-01-01 00:00:00", 100);
  // One batch per rule with something to send. The visitor's rule gives none although its match
  // exists.
  ASSERT_EQ(due.size(), 1u);
  watch().mark_sent(due[0], "2026-03-17 12:00:05");
  EXPECT_TRUE(watch().due("2099-01-01 00:00:00", 100).empty());
  EXPECT_EQ(watch().rule(owner)->last_sent_at, "2026-03-17 12:00:05");
  // Sent is not read: the match still counts as unread after mark_sent. Rules with nothing unread
  // have no entry in the map, so it holds the owner's rule alone.
  EXPECT_EQ(watch().unread(std::string(kOwnerToken)), (std::map<long long, long long>{{owner, 1}}));
  // Without a rule id, mark_read covers the token's rules together and returns how many matches it
  // changed, here 1.
  EXPECT_EQ(watch().mark_read(std::string(kOwnerToken), std::nullopt), 1);
  EXPECT_TRUE(watch().unread(std::string(kOwnerToken)).empty());
}

TEST_F(WatchStoreTest, ABatchCountsAllItsMatchesAndLeavesLaterOnesForTheNext) {
  saved(rule(std::string(kOwnerToken), "invoice"));
  store_->add_signals(Json::array(
      {signal("a", "invoice one"), signal("b", "invoice two"), signal("c", "invoice three")}));
  // The limit of 2 caps the matches shown, not the count: three are waiting, so count is 3 and
  // shown holds "invoice one" and "invoice two".
  std::vector<DueMatches> due = watch().due(kNow, 2);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 3);
  ASSERT_EQ(due[0].shown.size(), 2u);
  EXPECT_EQ(due[0].shown[0].title, "invoice one");
  // Stored between due() and mark_sent(), as can happen while a message is on its way. Marking
  // must cover the three matches counted in the batch, including the one not shown, and leave this
  // fourth one waiting.
  store_->add_signals(Json::array({signal("d", "invoice four")}));
  watch().mark_sent(due[0], kNow);
  due = watch().due(kNow, 2);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 1);
  EXPECT_EQ(due[0].shown[0].title, "invoice four");
}

TEST_F(WatchStoreTest, AFailedBatchWaitsForItsRetryAndIsThenGivenUp) {
  const long long owner = saved(rule(std::string(kOwnerToken), "invoice"));
  store_->add_signals(Json::array({signal("a", "invoice pain")}));
  // The third argument is the time of the next try. Until then the batch is not due, and at
  // exactly that time it is.
  watch().mark_failed(watch().due(kNow, 100)[0], "HTTP 500", "2026-03-17 12:01:00");
  EXPECT_TRUE(watch().due(kNow, 100).empty());
  std::vector<DueMatches> due = watch().due("2026-03-17 12:01:00", 100);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].attempts, 1);
  // No next time means giving up: the match is never due again, even in 2099, and its state
  // becomes "failed" while the rule keeps the error text.
  watch().mark_failed(due[0], "HTTP 500", std::nullopt);
  EXPECT_TRUE(watch().due("2099-01-01 00:00:00", 100).empty());
  EXPECT_EQ(watch().rule(owner)->last_error, "HTTP 500");
  EXPECT_EQ(watch().rule_matches(owner, 10)[0].state, "failed");
}

TEST_F(WatchStoreTest, RulesBelongToTheirTokenAndAreBounded) {
  WatchRule mine = rule("0123456789abcdef0123456789abcdef", "invoice");
  ASSERT_EQ(watch().save_rule(mine), WatchStore::Saved::ok);
  // The copy carries the id of a saved rule under another token. Saving it reports missing instead
  // of taking the rule over, and deleting by id also needs the right token.
  WatchRule theirs = mine;
  theirs.token = std::string(kOwnerToken);
  EXPECT_EQ(watch().save_rule(theirs), WatchStore::Saved::missing);
  EXPECT_FALSE(watch().delete_rule(kOwnerToken, mine.id));
  EXPECT_EQ(mine.feed_key.size(), 32u);
  // Starts at 1, so the loop saves one rule fewer than the bound and "last" fills it exactly. The
  // rule of the other token is not counted, or "last" would already be refused.
  for (size_t i = 1; i < kMaxWatchRules; ++i)
    saved(rule(std::string(kOwnerToken), "w" + std::to_string(i)));
  saved(rule(std::string(kOwnerToken), "last"));
  WatchRule over = rule(std::string(kOwnerToken), "over");
  EXPECT_EQ(watch().save_rule(over), WatchStore::Saved::too_many);
  EXPECT_TRUE(watch().delete_rule("0123456789abcdef0123456789abcdef", mine.id));
  EXPECT_FALSE(watch().rule(mine.id));
}

TEST_F(WatchStoreTest, ATrialCountsWhatTheLibraryHoldsNow) {
  store_->add_signals(
      Json::array({signal("a", "invoice one", {{"signal_score", 30}}),
                   signal("b", "invoice two", {{"signal_score", 90}}),
                   signal("c", "invoice three", {{"source", "hn"}}), signal("d", "nothing here")}));
  // The rule is tried without being saved, against signals stored before it. Of the four, "c" has
  // the wrong source and "d" lacks the word, which leaves a count of 2. The limit of 1 shortens
  // only the list, where "b" with score 90 comes before "a" with 30.
  RuleTrial trial =
      watch().try_rule(rule(std::string(kOwnerToken), "invoice", {{"sources", {"reddit"}}}), 1);
  EXPECT_EQ(trial.count, 2);
  ASSERT_EQ(trial.first.size(), 1u);
  EXPECT_EQ(trial.first[0]["id"], "b");
}

}  // namespace
}  // namespace fennix::store
