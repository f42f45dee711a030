/*
 * Sends a title and a body to the user by webhook or mail and reports failure as text. channel()
 * picks the way from the settings, deliver_by() sends, and for a webhook hook_kind() decides from
 * the address both the JSON shape and how the text is escaped. Errors travel as strings in which
 * empty means no failure, up to _send_notify(), which logs them. Nothing is kept between calls.
 */
#include "services/notify.h"

#include <array>

#include "store/store.h"
#include "util/console.h"
#include "util/http_client.h"
#include "util/mail.h"
#include "util/text.h"

namespace fennix::notify {
namespace {

constexpr double kWebhookTimeout = 10;
constexpr double kMailTimeout = 15;
constexpr const char* kPlaceholderSender = "tolvane@localhost";

enum class Hook { Feishu, DingTalkOrWeCom, Slack, Plain };

struct HookPath {
  std::string_view path;
  Hook kind;
};

// DingTalk and WeCom share one kind because they take the same body and the same mention breaking.
// The first entry found in the path wins.
constexpr std::array<HookPath, 4> HOOK_PATHS{{
    {"/open-apis/bot/v2/hook/", Hook::Feishu},
    {"/robot/send", Hook::DingTalkOrWeCom},
    {"/cgi-bin/webhook/send", Hook::DingTalkOrWeCom},
    {"/services/", Hook::Slack},
}};

// Looks at the path alone, so neither the host nor the query can select a kind. For
// "h/robot/send?to=/services/x" there is no scheme, the path starts at index 1, and cutting at the
// question mark leaves "/robot/send", which gives DingTalkOrWeCom. A match may sit anywhere in the
// path, so a prefix before it does no harm.
Hook hook_kind(std::string_view url) {
  size_t scheme = url.find("://");
  size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string_view rest = path == std::string_view::npos ? "" : url.substr(path);
  rest = rest.substr(0, rest.find_first_of("?#"));
  for (const auto& h : HOOK_PATHS)
    if (rest.find(h.path) != std::string_view::npos) return h.kind;
  return Hook::Plain;
}

std::string send_webhook(const std::string& url, const std::string& title,
                         const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = webhook_body(url, title, body);
  request.timeout = kWebhookTimeout;
  http::Response answer = http::fetch(request);
  // Two layers can fail: ok() covers the HTTP exchange, and webhook_refusal() then looks for an
  // error code inside a good answer.
  return answer.ok() ? webhook_refusal(answer.json()) : answer.error;
}

std::string send_mail(const Json& settings, const std::string& title, const std::string& body) {
  mail::Server server;
  server.host = text::trim(json::str(settings, "smtp_host"));
  std::string port = text::trim(json::str(settings, "smtp_port"));
  try {
    // An empty port means 465, the usual port for SMTP over implicit TLS. std::stoi throws both
    // for text and for a number too large for int, and both end in the message below.
    server.port = port.empty() ? 465 : std::stoi(port);
  } catch (const std::exception&) {
    return "smtp_port is not a number";
  }
  // Exactly "1" turns implicit TLS on; an unset value leaves it off.
  server.implicit_tls = json::str(settings, "smtp_ssl") == "1";
  server.user = json::str(settings, "smtp_user");
  server.password = json::str(settings, "smtp_password");
  server.timeout = kMailTimeout;
  mail::Message message;
  message.from = json::str(settings, "smtp_from");
  // The sender falls back from smtp_from to the login name, then to the placeholder, so the From
  // field is never empty.
  if (message.from.empty()) message.from = server.user;
  if (message.from.empty()) message.from = kPlaceholderSender;
  mail::Recipients to = mail::parse_recipients(json::str(settings, "notify_email_to"));
  // A bad recipient list ends the attempt before mail::send() is called.
  if (!to.error.empty()) return to.error;
  message.to = std::move(to.list);
  message.subject = title;
  message.body = body;
  return mail::send(server, message);
}

// Breaks every "<" and "@" that could start a mention or a tag with an invisible zero-width
// space, so the tool shows the characters instead of reading them as markup.
std::string break_markup(std::string_view text, std::string_view starters) {
  std::string out;
  // Going byte by byte does not split UTF-8 characters: the starters are ASCII, and the bytes of a
  // multi-byte character are all above that range. "@all" becomes "@", the invisible space, then
  // "all".
  for (char c : text) {
    out += c;
    if (starters.find(c) != std::string_view::npos) out += "\u200B";
  }
  return out;
}

}  // namespace

std::string chat_text(std::string_view url, std::string_view text) {
  switch (hook_kind(url)) {
    case Hook::Feishu:
      // <at user_id="all"> and the other tags of its text messages.
      return break_markup(text, "<");
    case Hook::DingTalkOrWeCom:
      // Their mentions: @mobile, @all, <@userid>.
      return break_markup(text, "<@");
    // The innermost call replaces the ampersands first. Done last, it would also change those in
    // the entities just made, and the reader would see the entity instead of the character.
    case Hook::Slack:
      // Slack's documented escapes: <!channel>, <@U…> and <url|text> then stay text.
      return text::replace_all(
          text::replace_all(text::replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
    case Hook::Plain:
      break;
  }
  return std::string(text);
}

// Title and body are joined and escaped once for the chat tools, whereas the plain form sends both
// raw in fields of their own. Invalid UTF-8 in either is replaced when dumping, where the default
// handler would throw.
std::string webhook_body(std::string_view url, const std::string& title, const std::string& body) {
  const std::string text = chat_text(url, title + "\n" + body);
  Json out;
  switch (hook_kind(url)) {
    case Hook::Feishu:
      out = {{"msg_type", "text"}, {"content", {{"text", text}}}};
      break;
    case Hook::DingTalkOrWeCom:
      out = {{"msgtype", "text"}, {"text", {{"content", text}}}};
      break;
    case Hook::Slack:
      out = {{"text", text}};
      break;
    case Hook::Plain:
      out = {{"title", title}, {"body", body}};
      break;
  }
  // Escaped as \u sequences: some receivers read the body in a legacy encoding.
  return out.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A missing, non-numeric or zero code counts as success. An answer with errcode 7 and errmsg
// "denied" passes "code", stops at "errcode" and gives "errcode 7 denied".
std::string webhook_refusal(const Json& answer) {
  for (const char* key : {"code", "errcode"}) {
    const Json& code = json::member(answer, key);
    if (code.is_number() && code.get<double>() != 0) {
      std::string message = json::str(answer, "msg");
      if (message.empty()) message = json::str(answer, "errmsg");
      return std::string(key) + " " + json::str(answer, key) +
             (message.empty() ? "" : " " + message);
    }
  }
  return "";
}

// Mail needs both a recipient and a server. The views returned point at literals, so they outlive
// `settings`.
std::vector<std::string_view> channels(const Json& settings) {
  std::vector<std::string_view> out;
  if (!text::trim(json::str(settings, "notify_webhook")).empty()) out.push_back("webhook");
  if (!json::str(settings, "notify_email_to").empty() && !json::str(settings, "smtp_host").empty())
    out.push_back("mail");
  return out;
}

std::string_view channel(const Json& settings) {
  const std::vector<std::string_view> ways = channels(settings);
  return ways.empty() ? "" : ways.front();
}

Delivery deliver_by(std::string_view way, const Json& settings, const std::string& title,
                    const std::string& body) {
  if (way == "webhook") {
    return {std::string(way),
            send_webhook(text::trim(json::str(settings, "notify_webhook")), title, body)};
  }
  if (way == "mail") return {std::string(way), send_mail(settings, title, body)};
  // No known way, which includes the empty one from channel(): channel and error both stay empty,
  // so deliver() with nothing set up is not logged as a failure.
  return {};
}

Delivery deliver(const Json& settings, const std::string& title, const std::string& body) {
  return deliver_by(channel(settings), settings, title, body);
}

void _send_notify(const Store& store, const std::string& title, const std::string& body) {
  // Reading the settings can fail as well as sending; either exception ends as a log line and does
  // not reach the scan or the question that caused the message.
  try {
    const Delivery sent = deliver(store.get_settings(), title, body);
    if (!sent.error.empty()) say("[notify] " + sent.channel + " failed: " + sent.error);
  } catch (const std::exception& e) {
    say(std::string("[notify] failed: ") + e.what());
  }
}

}  // namespace fennix::notify
