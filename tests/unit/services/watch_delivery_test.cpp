// Delivery of watch-rule alerts: one message per rule naming its matches, nothing twice, the
// retries of a failed send, the daily digest at its hour and only when something matched.
#include "services/watch_delivery.h"

#include <gtest/gtest.h>

#include "store/watch_store.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::watch {
namespace {

using testing::FakeUpstream;

// A rule is saved, signals are put in the store, and deliver_due sends what is due to a fake
// webhook whose requests the tests count and read. Time moves when a test advances the manual
// clock, so retries and digest hours need no real waiting. Calling deliver_due again without new
// matches or elapsed time must send nothing, which is why the tests call it repeatedly.
Json signal(const std::string& id, const std::string& title) {
  return {{"id", id},
          {"source", "reddit"},
          {"platform", "r/smallbusiness"},
          {"url", "https://example.com/" + id},
          {"date", "2024-09-15"},
          {"title", title},
          {"money_level", "L2_explicit_wtp"},
          {"dedupe_key", "key-" + id},
          {"signal_score", 60}};
}

class WatchDeliveryTest : public api::HandlerTest {
 protected:
  WatchDeliveryTest() {
    // The handler returns answer_ as it stands when a request arrives, so a test changes the
    // webhook's reply by assigning that member, even after construction.
    hook_.on("POST", "/hook", [this](const testing::ReceivedRequest&) { return answer_; });
    set({{"notify_webhook", hook_.base() + "/hook"}});
  }

  // The id is read back from the rule after save_rule, and tests use it to look up the stored rule
  // and its matches. The name is the same for each rule, so rules in one test differ by query and
  // delivery.
  long long follow(const std::string& query, const std::string& delivery = "instant") {
    store::WatchRule rule;
    rule.token = std::string(store::kOwnerToken);
    rule.read({{"name", "发票"}, {"query", query}, {"delivery", delivery}});
    EXPECT_EQ(watch().save_rule(rule), store::WatchStore::Saved::ok);
    return rule.id;
  }
  store::WatchStore watch() { return store::WatchStore(*app_.store); }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : hook_.requests("/hook")) out.push_back(r.json()["body"]);
    return out;
  }

  testing::ManualClock clock_;  // 2024-09-15 12:00 local
  FakeUpstream hook_;
  testing::Answer answer_ = FakeUpstream::json({{"ok", true}});
};

TEST_F(WatchDeliveryTest, AnInstantRuleSendsOneMessageNamingItsMatchesOnce) {
  follow("invoice");
  // This rule matches none of the three signals. The single request expected below shows that a
  // rule without matches stays silent.
  follow("spreadsheet");
  // The query "invoice" ignores case: it finds "Invoice" in a and "invoice" in b, and passes over
  // c. Both hits go into one message.
  app_.store->add_signals(Json::array({signal("a", "Invoice chasing eats my week"),
                                       signal("b", "Would pay for invoice matching"),
                                       signal("c", "Looking for a CRM")}));
  deliver_due(*app_.store);
  ASSERT_EQ(hook_.count("/hook"), 1u);
  const Json sent = hook_.requests("/hook")[0].json();
  EXPECT_EQ(sent["title"], "Tolvane · 提醒：发票");
  EXPECT_EQ(
      sent["body"],
      "「invoice」有 2 条新信号\n\n1. Invoice chasing eats my week\nr/smallbusiness · 愿意付费\n"
      "https://example.com/a\n\n2. Would pay for invoice matching\nr/smallbusiness · 愿意付费\n"
      "https://example.com/b");
  deliver_due(*app_.store);
  // Signal a comes back with the same id and dedupe_key, so it is no new match and brings no
  // second message.
  app_.store->add_signals(Json::array({signal("a", "Invoice chasing eats my week")}));
  deliver_due(*app_.store);
  EXPECT_EQ(hook_.count("/hook"), 1u);
}

TEST_F(WatchDeliveryTest, AMessageListsTenMatchesAndCountsTheRest) {
  follow("invoice");
  Json batch = Json::array();
  for (int i = 0; i < 13; ++i)
    batch.push_back(signal("s" + std::to_string(i), "invoice " + std::to_string(i)));
  app_.store->add_signals(batch);
  deliver_due(*app_.store);
  ASSERT_EQ(bodies().size(), 1u);
  const std::string body = bodies()[0];
  // Numbering starts at 1 while the titles start at 0, so the tenth entry is "invoice 9". With 13
  // matches, the closing line counts 13 - 10 = 3.
  EXPECT_NE(body.find("\n\n10. invoice 9\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("11. "), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("\n\n另有 3 条，打开 Tolvane 的「提醒」查看全部。")) << body;
}

TEST_F(WatchDeliveryTest, AFailedSendIsRetriedAfterOneFiveAndThirtyMinutesThenRecorded) {
  const long long rule = follow("invoice");
  answer_ = FakeUpstream::status(500, "down");
  app_.store->add_signals(Json::array({signal("a", "invoice pain")}));
  deliver_due(*app_.store);
  ASSERT_EQ(hook_.count("/hook"), 1u);
  size_t sent = 1;
  // Each wait runs from the previous attempt, not from the first one. One second before it ends
  // nothing may go out; at the exact second one more request must arrive.
  for (int wait : kRetryWaits) {
    clock_.advance(wait - 1);
    deliver_due(*app_.store);
    EXPECT_EQ(hook_.count("/hook"), sent) << "not before its wait of " << wait;
    clock_.advance(1);
    deliver_due(*app_.store);
    // The expected total grows here, by one for each wait: the first send plus three retries gives
    // 4.
    EXPECT_EQ(hook_.count("/hook"), ++sent);
  }
  // A whole day later the total is still 4, so the match has been given up and not merely
  // postponed.
  clock_.advance(86400);
  deliver_due(*app_.store);
  EXPECT_EQ(hook_.count("/hook"), 4u);
  const store::WatchRule stored = *watch().rule(rule);
  // The HTTP status stays in the rule's last error, which lets the user see why delivery failed.
  EXPECT_NE(stored.last_error.find("500"), std::string::npos) << stored.last_error;
  EXPECT_EQ(watch().rule_matches(rule, 1)[0].state, "failed");
}

TEST_F(WatchDeliveryTest, WithoutAChannelTheMatchIsRecordedAsFailedWithWhatToDo) {
  const long long rule = follow("invoice");
  set({{"notify_webhook", ""}});
  app_.store->add_signals(Json::array({signal("a", "invoice pain")}));
  deliver_due(*app_.store);
  // The clock has not moved, so a missing channel fails at the first attempt, without going
  // through the retry waits, and the error says which settings to fill in.
  EXPECT_EQ(watch().rule(rule)->last_error,
            "没有设置通知方式：请在「设置 → 通知」填写 Webhook 地址，或收件人邮箱和 SMTP 服务器");
  EXPECT_EQ(watch().rule_matches(rule, 1)[0].state, "failed");
}

TEST_F(WatchDeliveryTest, TheDailyDigestGoesOnceAtItsHourAndOnlyWithMatches) {
  set({{"watch_digest_hour", "14"}});
  follow("invoice", "daily");
  app_.store->add_signals(Json::array({signal("a", "invoice pain")}));
  deliver_due(*app_.store);  // 12:00
  // It is 12:00 and the digest hour is 14, so the match is held back. An instant rule would have
  // sent it now.
  EXPECT_EQ(hook_.count("/hook"), 0u);
  clock_.advance(2 * 3600);  // 14:00
  deliver_due(*app_.store);
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(bodies()[0].starts_with("今日摘要：「invoice」有 1 条新信号")) << bodies()[0];
  // A match later the same day waits for tomorrow's digest.
  app_.store->add_signals(Json::array({signal("b", "invoice again")}));
  // The clock reads 15:00, past the digest hour, but today's digest has already gone out.
  clock_.advance(3600);
  deliver_due(*app_.store);
  EXPECT_EQ(hook_.count("/hook"), 1u);
  // From 15:00, 23 hours lead to 14:00 the next day, the first moment at which the held match may
  // be sent.
  clock_.advance(23 * 3600);  // the next day, 14:00
  deliver_due(*app_.store);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_NE(bodies()[1].find("invoice again"), std::string::npos);
  // Nothing matched since: no digest the day after.
  clock_.advance(24 * 3600);
  // It is 14:00 again, but no signal has matched since the last digest, so the total stays at 2.
  deliver_due(*app_.store);
  EXPECT_EQ(hook_.count("/hook"), 2u);
}

}  // namespace
}  // namespace fennix::watch
