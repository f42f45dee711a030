// Notifications: the webhook body each chat tool accepts, refusals hidden in 200 answers, mail
// through SMTP, and failures that never reach the caller.
#include "services/notify.h"

#include <gtest/gtest.h>

#include "store/connection.h"
#include "support/fake_smtp.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/scoped_env.h"
#include "util/hash.h"
#include "util/mail.h"
#include "util/text.h"

namespace fennix::services {
using api::HandlerTest;
namespace {

using testing::FakeUpstream;

// The path picks the shape, not the host: the loopback proxy gets the body for the hook path it
// carries, while /services/ in a query string picks nothing and leaves the general form with
// separate title and body.
TEST(WebhookBody, ShapedByTheAddressPath) {
  struct Case {
    const char* url;
    Json body;
  } cases[] = {
      {"https://open.feishu.cn/open-apis/bot/v2/hook/abc",
       {{"msg_type", "text"}, {"content", {{"text", "标题\n正文"}}}}},
      {"https://oapi.dingtalk.com/robot/send?access_token=x",
       {{"msgtype", "text"}, {"text", {{"content", "标题\n正文"}}}}},
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x",
       {{"msgtype", "text"}, {"text", {{"content", "标题\n正文"}}}}},
      {"https://hooks.slack.com/services/T/B/X", {{"text", "标题\n正文"}}},
      {"http://127.0.0.1:9/proxy/open-apis/bot/v2/hook/abc",
       {{"msg_type", "text"}, {"content", {{"text", "标题\n正文"}}}}},
      {"https://example.com/hook?next=/services/", {{"title", "标题"}, {"body", "正文"}}},
  };
  for (const auto& c : cases) {
    std::string body = notify::webhook_body(c.url, "标题", "正文");
    EXPECT_EQ(Json::parse(body), c.body) << c.url;
    // Searches the raw text, because parsing would turn the escapes back into the characters.
    EXPECT_EQ(body.find("标题"), std::string::npos) << "non-ASCII is escaped: " << body;
  }
}

// A matched title or a visitor's question (the assistant forwards hot ones) holds markup of the
// chat tools; each tool's body must show it as characters and mention no one.
TEST(WebhookBody, HostileTextArrivesAsPlainTextInEveryTool) {
  // The zero-width space that breaks up a mention; it is taken out again below to compare what a
  // reader sees.
  const std::string zw = "\u200B";
  const std::string hostile[] = {"<at user_id=\"all\">所有人</at> 发票",
                                 "<!channel> <https://x.example|点我>",
                                 "@所有人 @all <@U123> & 更多"};
  // One row for each tool: where its body holds the text, and the character sequences that would
  // act as markup there. The lists differ because each tool has its own way to mention people.
  struct Tool {
    const char* url;
    std::string (*text_of)(const Json&);
    std::vector<std::string> forbidden;
  } tools[] = {
      {"https://open.feishu.cn/open-apis/bot/v2/hook/abc",
       [](const Json& b) { return b["content"]["text"].get<std::string>(); },
       {"<at", "</at"}},
      {"https://open.larksuite.com/open-apis/bot/v2/hook/abc",
       [](const Json& b) { return b["content"]["text"].get<std::string>(); },
       {"<at"}},
      {"https://hooks.slack.com/services/T/B/X",
       [](const Json& b) { return b["text"].get<std::string>(); },
       {"<", ">"}},
      {"https://oapi.dingtalk.com/robot/send?access_token=x",
       [](const Json& b) { return b["text"]["content"].get<std::string>(); },
       {"@所有人", "@all", "<@"}},
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x",
       [](const Json& b) { return b["text"]["content"].get<std::string>(); },
       {"@all", "<@", "<at"}},
  };
  for (const Tool& tool : tools) {
    for (const std::string& text : hostile) {
      // The hostile text goes into both the title and the body, so a tool that treats just one of
      // them fails.
      const std::string shown = tool.text_of(
          Json::parse(notify::webhook_body(tool.url, "Tolvane · 提醒：" + text, text)));
      for (const std::string& bad : tool.forbidden)
        EXPECT_EQ(shown.find(bad), std::string::npos) << tool.url << " shows " << shown;
      // What the reader sees is the text itself: the breaks are invisible, Slack's entities are
      // shown as the characters they stand for.
      std::string seen = text::replace_all(shown, zw, "");
      // The ampersand comes last: replaced first, "&amp;lt;" would become "&lt;" and then "<", and
      // a text escaped twice would pass as right. The hostile texts hold no entities, so this step
      // changes nothing for the other tools.
      seen = text::replace_all(text::replace_all(text::replace_all(seen, "&lt;", "<"), "&gt;", ">"),
                               "&amp;", "&");
      EXPECT_EQ(seen, "Tolvane · 提醒：" + text + "\n" + text) << tool.url;
    }
  }
  // An ampersand of the text is escaped once, and those of the new entities are not escaped again.
  // An address of no known tool gets its text unchanged.
  EXPECT_EQ(notify::chat_text("https://hooks.slack.com/services/T/B/X", "<!channel> & <a|b>"),
            "&lt;!channel&gt; &amp; &lt;a|b&gt;");
  EXPECT_EQ(notify::chat_text("https://example.com/hook", "<at user_id=\"all\">"),
            "<at user_id=\"all\">");
}

// Chat tools answer 200 even when they refuse a message, so the code in the body decides. Zero
// under either key, or an empty answer, means no refusal; otherwise the result is the key, the
// number and the tool's message.
TEST(WebhookBody, ErrorCodesInASuccessfulAnswerAreRefusals) {
  EXPECT_EQ(notify::webhook_refusal(Json::parse(R"({"code":0,"msg":"success"})")), "");
  EXPECT_EQ(notify::webhook_refusal(Json::parse(R"({"errcode":0,"errmsg":"ok"})")), "");
  EXPECT_EQ(notify::webhook_refusal(Json()), "");
  EXPECT_EQ(notify::webhook_refusal(Json::parse(R"({"code":19001,"msg":"param invalid"})")),
            "code 19001 param invalid");
  EXPECT_EQ(notify::webhook_refusal(Json::parse(R"({"errcode":310000,"errmsg":"sign not match"})")),
            "errcode 310000 sign not match");
}

class NotifyTest : public HandlerTest {
 protected:
  // Settings such as the webhook address are stored protected, which needs a key; this one lives
  // in the temporary directory.
  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (tmp_.path() / "key" / "secret.key").string()};
};

// Sets up both channels in working order, so an empty mailbox shows a choice and not a failure.
TEST_F(NotifyTest, WebhookWinsOverMailAndIsSentOnce) {
  FakeUpstream hook;
  hook.on("POST", "/robot/send", FakeUpstream::json({{"errcode", 0}}));
  testing::FakeSmtp smtp;
  set({{"notify_webhook", hook.base() + "/robot/send?access_token=t"},
       {"notify_email_to", "me@example.com"},
       {"smtp_host", "127.0.0.1"},
       {"smtp_port", std::to_string(smtp.port())},
       {"smtp_ssl", "0"}});
  notify::_send_notify(*app_.store, "Tolvane · 扫描完成", "本次新增 3 条信号");
  // The fake counts by path, so the access token in the query does not matter here.
  ASSERT_EQ(hook.count("/robot/send"), 1u);
  EXPECT_EQ(hook.requests()[0].json()["text"]["content"], "Tolvane · 扫描完成\n本次新增 3 条信号");
  EXPECT_TRUE(smtp.mails().empty());
}

TEST_F(NotifyTest, MailCarriesAnEncodedSubjectAndAUtf8Body) {
  testing::FakeSmtp smtp;
  set({{"notify_email_to", "me@example.com"},
       {"smtp_host", "127.0.0.1"},
       {"smtp_port", std::to_string(smtp.port())},
       {"smtp_ssl", "0"},
       {"smtp_user", "bot@example.com"},
       {"smtp_password", "pw"}});
  notify::_send_notify(*app_.store, "扫描完成", "新增 3 条\n第二行");
  // Read without waiting: the test relies on _send_notify returning after the mail has been handed
  // over.
  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  // No smtp_from is set, so the login name serves as the sender.
  EXPECT_EQ(mails[0].from, "<bot@example.com>");
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"<me@example.com>"});
  EXPECT_FALSE(mails[0].auth.empty());  // a loopback server may take the login in plain
  const std::string& data = mails[0].data;
  // The subject's four characters are 12 bytes in UTF-8 and 16 in Base64, short enough for a
  // single encoded word.
  EXPECT_NE(data.find("Subject: =?UTF-8?B?" + hash::base64_encode("扫描完成") + "?="),
            std::string::npos);
  EXPECT_NE(data.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  // An empty line ends the headers, and adding 4 steps over its two line ends.
  std::string body = data.substr(data.find("\r\n\r\n") + 4);
  // The body travels as Base64 too. If it cannot be decoded, the empty text makes the comparison
  // fail instead of throwing.
  EXPECT_EQ(hash::base64_decode(body).value_or(""), "新增 3 条\n第二行");
}

// One setting holds three recipients, parted by a comma and a semicolon, with a bare name, a
// quoted name and no name. They must become one mail with three envelope recipients.
TEST_F(NotifyTest, MailGoesToEveryRecipientWithTheirNamesAMessageIdAndADate) {
  testing::FakeSmtp smtp;
  set({{"notify_email_to",
        "王小明 <ming@example.com>, \"Ops Team\" <ops@example.org>; solo@example.net"},
       {"smtp_host", "127.0.0.1"},
       {"smtp_port", std::to_string(smtp.port())},
       {"smtp_ssl", "0"},
       {"smtp_from", "bot@tolvane.example"}});
  notify::_send_notify(*app_.store, "Tolvane · 提醒：发票", "正文");
  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, (std::vector<std::string>{"<ming@example.com>", "<ops@example.org>",
                                                   "<solo@example.net>"}));
  const std::string& data = mails[0].data;
  // Keeps the line end of the last header, so that a search ending in a line break can match that
  // header as well.
  const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
  // Only the names are encoded, an ASCII one too and without its quotes; the addresses stay
  // readable outside the encoded words.
  EXPECT_NE(head.find("To: =?UTF-8?B?" + hash::base64_encode("王小明") +
                      "?= <ming@example.com>, =?UTF-8?B?" + hash::base64_encode("Ops Team") +
                      "?= <ops@example.org>, <solo@example.net>\r\n"),
            std::string::npos)
      << head;
  // The line break in front ties the match to the start of a header line. Date has none to look
  // for, as it must be the first header.
  EXPECT_NE(head.find("\r\nMessage-ID: <"), std::string::npos) << head;
  EXPECT_NE(head.find("@tolvane.example>\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.starts_with("Date: ")) << head;
  EXPECT_NE(head.find(" +0000\r\n"), std::string::npos) << head;
}

// A list is taken whole or not at all: one bad entry empties the result, and the error quotes that
// entry. Blanks around an entry and a comma at the end are ignored. The entry with a line break
// must be refused, since in a header it would begin a Bcc line of its own.
TEST(MailRecipients, EachAddressIsChecked) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    const char* error;
  } cases[] = {
      {"a@b.cn", {"a@b.cn"}, ""},
      {" 名字 <a@b.cn> ,d@e.f ,", {"a@b.cn", "d@e.f"}, ""},
      {"a@b.cn, not-an-address",
       {},
       "收件人「not-an-address」不是有效的邮箱地址：多个收件人用逗号分开，例如 名字 <a@b.c>, "
       "d@e.f"},
      {"x <a@b.cn>\r\nBcc: z@z.z>",
       {},
       "收件人「x <a@b.cn>\r\nBcc: z@z.z>」不是有效的邮箱地址：多个收件人用逗号分开，例如 名字 "
       "<a@b.c>, d@e.f"},
      {"<a b@c.d>",
       {},
       "收件人「<a b@c.d>」不是有效的邮箱地址：多个收件人用逗号分开，例如 名字 <a@b.c>, d@e.f"},
      {"", {}, "没有填收件人邮箱"},
  };
  for (const Case& c : cases) {
    mail::Recipients got = mail::parse_recipients(c.text);
    std::vector<std::string> addresses;
    // Only the addresses are compared here; the names are covered by the mail test above.
    for (const mail::Mailbox& box : got.list) addresses.push_back(box.address);
    EXPECT_EQ(addresses, c.addresses) << c.text;
    EXPECT_EQ(got.error, c.error) << c.text;
  }
}

// Encryption is required when the connection is set to TLS anyway, or when a login would go to a
// host other than this machine. Port 587 with a password needs it, port 25 without a login does
// not, and neither does a loopback server.
TEST(MailPolicy, RegressionAPasswordIsNeverSentInPlainToARemoteServer) {
  struct Case {
    mail::Server server;
    bool must_encrypt;
  } cases[] = {
      {{"smtp.example.com", 587, false, "user", "pw"}, true},
      {{"smtp.example.com", 25, false, "", ""}, false},  // no login: STARTTLS when offered
      {{"127.0.0.1", 25, false, "user", "pw"}, false},
      {{"localhost", 25, false, "user", "pw"}, false},
      {{"smtp.example.com", 465, true, "user", "pw"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mail::requires_tls(c.server), c.must_encrypt) << c.server.host;
  mail::Server bad{"evil.example/x@", 25, false, "", ""};
  // send() reports a failure as a text, and the host name is judged before a connection is tried.
  EXPECT_EQ(mail::send(bad, {"a@b", {{"", "c@d"}}, "s", "b"}), "invalid mail server name");
}

// Covers both channels with an address where no receiver is expected: first the webhook, then
// mail.
TEST_F(NotifyTest, DeadReceiversAreSwallowed) {
  set({{"notify_webhook", "http://127.0.0.1:9/hook"}});
  EXPECT_NO_THROW(notify::_send_notify(*app_.store, "t", "b"));
  set({{"notify_webhook", ""},
       {"notify_email_to", "me@example.com"},
       {"smtp_host", "127.0.0.1"},
       {"smtp_port", "9"},
       {"smtp_ssl", "1"}});
  // The webhook had to be emptied first, because it would win over mail and the mail path would
  // not be reached.
  EXPECT_NO_THROW(notify::_send_notify(*app_.store, "t", "b"));
}

TEST_F(NotifyTest, TheWebhookAddressIsStoredProtected) {
  set({{"notify_webhook", "https://hooks.slack.com/services/T/B/secret"}});
  // Reads the row through a connection of its own, since setting() returns the address already
  // unprotected, as the last check shows.
  auto db = store::connect(*app_.store);
  std::string stored =
      db.prepare("SELECT value FROM settings WHERE key = 'notify_webhook'").rows()[0]["value"];
  EXPECT_EQ(stored.rfind("dpapi:", 0), 0u);
  EXPECT_EQ(app_.setting("notify_webhook"), "https://hooks.slack.com/services/T/B/secret");
}

}  // namespace
}  // namespace fennix::services
