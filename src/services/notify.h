// Notifications to the user outside the program: the end of a scan, a hot assistant question.
// A webhook when one is set (its body shaped for the chat tool its address names), else a mail
// when a recipient and a mail server are set, else nothing. Best effort: nothing here throws,
// and a failure is logged once (never with the webhook address or the password) and dropped.
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix {

class Store;

namespace notify {

// `text` made safe for the chat tool the webhook at `url` belongs to, so that whatever it holds
// (a title from a forum, a visitor's question) arrives as the characters it is and can mention
// no one: Feishu/Lark tags and DingTalk/WeCom mentions are broken by an invisible zero-width
// space, Slack's &, < and > become its entities. Any other address gets the text as it is.
std::string chat_text(std::string_view url, std::string_view text);

// The JSON body the webhook at `url` accepts for a text message: Feishu/Lark, DingTalk, WeCom
// and Slack-style addresses are recognised by their path (each text made safe by chat_text);
// any other gets {"title","body"}.
std::string webhook_body(std::string_view url, const std::string& title, const std::string& body);

// Why a 2xx webhook answer is still a failure (the Chinese bots answer 200 with an error
// code); empty when it is a success.
std::string webhook_refusal(const Json& answer);

// The way a message goes out with these settings: "webhook", "mail", or "" when neither is set.
std::string_view channel(const Json& settings);
// Every way these settings fill in, webhook first: a test reaches each of them, though a
// message goes out only the way channel() names.
std::vector<std::string_view> channels(const Json& settings);

struct Delivery {
  std::string channel;  // as channel() says
  std::string error;    // empty when it went out (or when there was no way to send it)
};
// Sends one message the way channel() names; never throws.
Delivery deliver(const Json& settings, const std::string& title, const std::string& body);
// Sends it the given way ("webhook" or "mail"); never throws.
Delivery deliver_by(std::string_view way, const Json& settings, const std::string& title,
                    const std::string& body);

// deliver() with the stored settings; a failure is logged once.
void _send_notify(const Store& store, const std::string& title, const std::string& body);

}  // namespace notify
}  // namespace fennix
