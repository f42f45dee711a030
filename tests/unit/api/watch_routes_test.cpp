// The watch-rule routes: a rule is checked as written, tried against the library, fills the
// inbox as signals are stored, and its Atom feed is a document a feed reader takes, behind its
// key and the phone access gate.
#include "api/watch_routes.h"

#include <gtest/gtest.h>

#include "support/atom_reader.h"
#include "support/handler_harness.h"

namespace fennix::api {
namespace {

// The id also goes into the URL and the dedupe key, so signals with different ids count as
// different posts. The ampersand in the URL is special in XML, so the feed is parseable only if it
// is escaped there. In these tests the title alone decides whether a rule matches.
Json signal(const std::string& id, const std::string& title) {
  return {{"id", id},
          {"source", "reddit"},
          {"platform", "r/smallbusiness"},
          {"url", "https://example.com/" + id + "?a=1&b=2"},
          {"date", "2026-03-16"},
          {"title", title},
          {"money_level", "L3_paying"},
          {"dedupe_key", "key-" + id},
          {"signal_score", 70}};
}

class WatchRoutesTest : public HandlerTest {
 protected:
  Answer post(const std::string& path, const Json& body) {
    return call("POST", path, {}, body.dump());
  }
};

TEST_F(WatchRoutesTest, ABadRuleIsRefusedInChinese) {
  Answer bad = post("/api/watch/rules", {{"query", "发票 OR"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "「OR」的两边都要有词，例如：发票 OR 对账");
  // One source is known and one is not; the rule is refused as a whole and the message names the
  // unknown one.
  Answer source = post("/api/watch/rules", {{"query", "发票"}, {"sources", {"hn", "nowhere"}}});
  EXPECT_EQ(source.status, 400);
  EXPECT_EQ(source.json()["error"], "未知的来源「nowhere」：请从列表里选来源，或留空表示全部来源");
  // A body with an id edits an existing rule, so an unknown id gives 404 instead of creating one.
  EXPECT_EQ(post("/api/watch/rules", {{"id", 999}, {"query", "发票"}}).status, 404);
  // None of the three refused requests may leave a rule behind.
  EXPECT_EQ(call("GET", "/api/watch/rules").json()["rules"], Json::array());
}

TEST_F(WatchRoutesTest, TheSettingsRefuseABadRecipientListAndDigestHour) {
  // The first recipient is valid and the second is not. One bad entry refuses the whole list, and
  // the message names that entry.
  Answer bad = post("/api/settings",
                    {{"settings", {{"notify_email_to", "王小明 <ming@example.com>, nobody"}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"],
            "收件人「nobody」不是有效的邮箱地址：多个收件人用逗号分开，例如 名字 <a@b.c>, d@e.f");
  // Hours run from 0 to 23, so 25 is refused. Settings travel as text, which is why the number is
  // quoted.
  EXPECT_EQ(post("/api/settings", {{"settings", {{"watch_digest_hour", "25"}}}}).json()["error"],
            "每日摘要的时间要写 0 到 23 之间的整点，例如 9");
  EXPECT_TRUE(post("/api/settings", {{"settings",
                                      {{"notify_email_to", "王小明 <ming@example.com>, b@c.de"},
                                       {"watch_digest_hour", "7"}}}})
                  .json()["ok"]
                  .get<bool>());
  EXPECT_EQ(app_.setting("watch_digest_hour"), "7");
}

TEST_F(WatchRoutesTest, ARuleIsTriedSavedFilledAndReadThroughItsFeed) {
  // This signal is stored before the rule exists: the trial run must count it, and the inbox must
  // later leave it out.
  app_.store->add_signals(Json::array({signal("old", "Old invoice complaint")}));
  Json tried = post("/api/watch/rules/test", {{"query", "invoice"}}).json();
  EXPECT_EQ(tried["count"], 1);
  EXPECT_EQ(tried["signals"][0]["title"], "Old invoice complaint");

  // The name holds characters that are special in XML; the inbox below must give it back unchanged
  // in JSON.
  Json saved = post("/api/watch/rules", {{"name", "发票 & <对账>"}, {"query", "invoice"}}).json();
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  const long long id = saved["rule"]["id"];
  // Only the id and the changed field are sent. The rule still matches "invoice" afterwards, so an
  // edit keeps the fields it does not mention.
  EXPECT_EQ(
      post("/api/watch/rules", {{"id", id}, {"delivery", "daily"}}).json()["rule"]["delivery"],
      "daily");

  // Only what is stored after the rule matches it.
  app_.store->add_signals(
      Json::array({signal("a", "New invoice <b>pain</b>"), signal("b", "Invoice again"),
                   signal("c", "Nothing to see")}));
  Json inbox = call("GET", "/api/watch/inbox").json();
  // Of the four signals, "a" and "b" match whatever the case of the word, "c" does not, and "old"
  // came before the rule. The later "b" is listed first.
  ASSERT_EQ(inbox["items"].size(), 2u) << inbox.dump();
  EXPECT_EQ(inbox["items"][0]["title"], "Invoice again");
  EXPECT_EQ(inbox["items"][0]["rule_name"], "发票 & <对账>");
  EXPECT_EQ(inbox["unread"], 2);
  Json rules = call("GET", "/api/watch/rules").json();
  EXPECT_EQ(rules["rules"][0]["unread"], 2);
  EXPECT_EQ(rules["owner"], true);

  // The path is taken from the answer because it carries the rule's key, which the requests below
  // show to be required.
  const std::string feed = rules["rules"][0]["feed_path"];
  Answer atom = call("GET", feed);
  ASSERT_EQ(atom.status, 200);
  EXPECT_EQ(atom.header("Content-Type"), "application/atom+xml; charset=utf-8");
  auto entries = testing::atom_entries(atom.body);
  // The body must parse as a feed before its entries can be counted.
  ASSERT_TRUE(entries) << atom.body;
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& names : *entries)
    for (const char* need : {"id", "title", "link", "updated", "published"})
      EXPECT_TRUE(names.contains(need)) << need << " in " << atom.body;
  // Markup in a title must reach the reader as escaped text and not as elements of the feed.
  EXPECT_NE(atom.body.find("New invoice &lt;b&gt;pain&lt;/b&gt;"), std::string::npos);

  // A wrong key and a missing key get the same 404 as a deleted rule's feed, so the status does
  // not tell whether the rule exists.
  EXPECT_EQ(call("GET", "/feeds/watch/" + std::to_string(id) + ".atom?key=wrong").status, 404);
  EXPECT_EQ(call("GET", "/feeds/watch/" + std::to_string(id) + ".atom").status, 404);
  // The key alone is not enough from another device: the right path is still stopped by the phone
  // access gate.
  EXPECT_EQ(call("GET", feed, {}, "", "192.168.1.20").status, 401)
      << "a phone without the LAN code";

  // Marking by rule clears both of its items at once, taking the unread count from 2 to 0.
  EXPECT_EQ(post("/api/watch/inbox/read", {{"rule_id", id}}).json()["unread"], 0);
  EXPECT_TRUE(post("/api/watch/rules/delete", {{"id", id}}).json()["ok"].get<bool>());
  // Deleting the rule ends its feed even for a reader holding the right key, and a second delete
  // reports 404 instead of success.
  EXPECT_EQ(call("GET", feed).status, 404);
  EXPECT_EQ(post("/api/watch/rules/delete", {{"id", id}}).status, 404);
}

}  // namespace
}  // namespace fennix::api
