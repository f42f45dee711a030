/*
 * Takes what visitors send in, checks it and passes it to the store, then answers with JSON. The
 * handlers follow one path: read and shorten the fields, turn bad input away before anything is
 * written, then write inside a try block so that a store error becomes a 500. Some refusals are
 * ordinary answers with `ok` false, made by refuse(); capture and landing leads use error statuses
 * instead, because their callers depend on the status. Watch words and captures are tied to a
 * visitor token, while votes, logs and waitlist entries are stored without one.
 */
#include "site/public_posts.h"

#include <algorithm>
#include <charconv>

#include "api/handler.h"
#include "api/model_routes.h"
#include "api/request_fields.h"
#include "api/watch_routes.h"
#include "app/fennix_app.h"
#include "collect/collectors.h"
#include "report/fields.h"
#include "site/card_blocks.h"
#include "site/request_window.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::site {
namespace {

constexpr long long kMaxCost = 99999;
constexpr size_t kMinCaptureChars = 10;

// Sends the refusal through the normal JSON answer, so a page has to look at `ok` to notice it.
// Returning its void result lets a handler refuse and leave in one statement.
void refuse(api::Handler& h, std::string_view message) {
  h._json({{"ok", false}, {"error", std::string(message)}});
}

std::string body_text(api::Handler& h, std::string_view key) { return json::str(h._body(), key); }

// A field of the body trimmed and cut to `n` characters.
std::string body_field(api::Handler& h, std::string_view key, size_t n) {
  return text::cut(text::trim(body_text(h, key)), n);
}

// Reads the words back from the store, so the page shows what is really kept after a change.
// `rule_error` appears just when there is one, beside `ok` true: the word list itself was still
// read.
void answer_words(api::Handler& h, const std::string& token, const std::string& rule_error = "") {
  Json words = Json::array();
  for (auto& w : h.app().store->watch_words(token)) words.push_back(std::move(w));
  Json answer = {{"ok", true}, {"words", words}};
  if (!rule_error.empty()) answer["rule_error"] = rule_error;
  h._json(answer);
}

// The cost as a whole number clamped to 0..99999; a missing or empty one is 0. Throws
// std::invalid_argument for anything that is not a whole number.
long long read_cost(const Json& value) {
  long long cost = 0;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    cost = value.get<long long>();
  } else if (value.is_number_float()) {
    // Clamped before the cast, because converting a double outside the range of long long is
    // undefined. The limits -1 and 1000000 lie outside 0..99999, so the final clamp gives the same
    // result as it would for the full value: 5e20 becomes 1000000, then 99999.
    cost = static_cast<long long>(std::clamp(value.get<double>(), -1.0, 1e6));
  } else if (value.is_string()) {
    std::string s = text::trim(value.get<std::string>());
    if (!s.empty()) {
      // The number must fill the whole trimmed text: " 12 " gives 12, while "12元" stops early and
      // throws. Digits too many for a long long throw as well.
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), cost);
      if (ec != std::errc() || end != s.data() + s.size())
        throw std::invalid_argument("花费必须是整数：" + s);
    }
  } else if (!value.is_null()) {
    throw std::invalid_argument("花费必须是整数");
  }
  return std::clamp(cost, 0LL, kMaxCost);
}

}  // namespace

bool is_email(std::string_view a) {
  size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos)
    return false;
  // The second test turns away an address that text::clean() would change, instead of storing a
  // different one from what was typed.
  if (std::any_of(a.begin(), a.end(), [](char c) { return c == ' ' || c == '\t'; }) ||
      text::clean(a) != a)
    return false;
  std::string_view domain = a.substr(at + 1);
  // The search starts at the second character, so the domain ".cn" has no usable dot; "b." fails
  // in the next line because nothing follows the dot.
  size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

void route_watch_get(api::Handler& h) {
  try {
    answer_words(h, h.visitor_token(""));
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_watch_post(api::Handler& h) {
  std::string word = body_field(h, "word", 20);
  if (word.empty()) return refuse(h, "关注词为空");
  std::string token = h.visitor_token("");
  try {
    // Any action other than "remove", a missing one included, means follow.
    const bool follow = body_text(h, "action") != "remove";
    if (follow)
      h.app().store->add_watch_word(token, word);
    else
      h.app().store->remove_watch_word(token, word);
    // follow_word() runs before answer_words() reads the list, and after the word itself was
    // stored or removed. A message from it is passed on to the page and does not undo that change.
    answer_words(h, token, api::follow_word(h, word, follow));
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_roadmap_counts(api::Handler& h) {
  try {
    h._json({{"ok", true}, {"counts", h.app().store->roadmap_counts()}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_roadmap_vote(api::Handler& h) {
  std::string item = body_field(h, "id", 40);
  // Only ids from the fixed list reach the store, so a made-up id can't create a new entry in the
  // counts.
  if (std::find(ROADMAP_ITEMS.begin(), ROADMAP_ITEMS.end(), item) == ROADMAP_ITEMS.end())
    return refuse(h, "未知选项");
  try {
    h.app().store->add_roadmap_vote(item);
    h._json({{"ok", true}, {"counts", h.app().store->roadmap_counts()}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_public_logs(api::Handler& h) {
  try {
    h._json({{"ok", true}, {"items", h.app().store->approved_validation_logs(20)}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_log_submit(api::Handler& h) {
  std::string keyword = body_field(h, "keyword", 40);
  std::string summary = body_field(h, "summary", 500);
  // Measured after trimming and cutting, in the length of text::length(), so spaces at the ends
  // don't help to reach the minimum.
  if (text::length(keyword) < 2 || text::length(summary) < 20)
    return refuse(h, "关键词和过程写完整一点（至少 20 字）");
  std::string lowered = text::ascii_lower(summary);
  if (lowered.find("http://") != std::string::npos || lowered.find("https://") != std::string::npos)
    return refuse(h, "过程里不要放链接");
  std::string result = text::cut(body_text(h, "result"), 10);
  // An unknown or missing result is stored as "pending" instead of being refused.
  if (result != "pass" && result != "fail") result = "pending";
  try {
    // Read inside the try block and before the write: a cost that makes read_cost() throw is
    // answered as an error and no log is stored.
    long long cost = read_cost(json::member(h._body(), "cost"));
    // The length decides whether a log is approved at once: 30 characters or more are "approved",
    // 20 to 29 wait as "pending". route_public_logs() asks the store for approved logs.
    std::string status = text::length(summary) >= 30 ? "approved" : "pending";
    h.app().store->add_validation_log(keyword, result, cost, summary, body_field(h, "contact", 80),
                                      status);
    h._json({{"ok", true}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_waitlist_add(api::Handler& h, RequestWindow& window) {
  std::string email = body_field(h, "email", 120);
  if (!is_email(email)) return refuse(h, "邮箱格式不对");
  // Asked after the address check, so a mistyped address is answered without reaching the limiter.
  if (!window.admit()) return refuse(h, "提交太频繁，请稍后再试");
  try {
    h.app().store->add_to_waitlist(email);
    h._json({{"ok", true}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_waitlist_get(api::Handler& h) { h._error("请用 POST 提交", 405); }

void route_event(api::Handler& h) {
  // The event goes to the app's log with the visitor's token; "local" is passed as the argument
  // for this call, where the other handlers pass an empty text.
  h.app().log_event(body_text(h, "event"), body_text(h, "title"), h.visitor_token("local"));
  h._json({{"ok", true}});
}

void route_capture(api::Handler& h) {
  // Only the address is trimmed here. The other texts are cut but keep their spaces, which is why
  // the tests below trim them again before judging whether they are blank.
  std::string url = body_field(h, "url", 500);
  std::string title = text::cut(body_text(h, "title"), 200);
  std::string quote = text::cut(body_text(h, "quote"), 1000);
  std::string note = text::cut(body_text(h, "note"), 500);
  // Only web pages: the address is shown as the signal's link later.
  if (!report::is_web_link(url)) return h._error("只支持 http/https 页面", 400);
  if (text::trim(title).empty() && text::trim(quote).empty())
    return h._error("标题或原文摘录至少填一个", 400);
  // The visitor's own words, each counted once: a bare title must not pass the length test by
  // standing in for the quote as well.
  std::string own = text::trim(quote).empty() ? title : title + " " + quote;
  if (text::length(text::trim(own)) < kMinCaptureChars)
    return h._error("内容太短，至少写一句完整抱怨", 400);
  try {
    // The quote is the body when there is one, else the title. The note is added after the length
    // test above, so a long note can't make up for a text that is too short.
    std::string body = text::trim(quote).empty() ? title : quote;
    if (!text::trim(note).empty()) body += " · " + note;
    // make_signal() can still decline the text and return nothing, which gets the same answer as
    // the length test. It runs before the visitor branch, so private captures pass the same checks
    // as those for the library.
    auto signal = collectors::make_signal("capture", "手动收录", url, timefmt::today(),
                                          text::trim(title).empty() ? "手动收录的抱怨" : title,
                                          body, "手动收录", "low", {}, true);
    if (!signal) return h._error("内容太短，至少写一句完整抱怨", 400);
    if (api::is_visitor(h)) {
      // A visitor's capture is not evidence the library can show as scanned: it stays one of
      // their own records, in their focus report and nowhere else.
      std::string own_title = text::trim(title).empty() ? body : title;
      // Without a title the body stands in for it, note included, and is trimmed and cut to the
      // length of a focus title.
      h.app().store->add_focus_item(h.visitor_token(""), "capture",
                                    text::cut(text::trim(own_title), api::fields::kFocusTitle),
                                    url);
      h._json({{"ok", true},
               {"added", 1},
               {"private", true},
               {"message",
                "已收进你自己的关注记录（只有你看得到），可在「报告」里生成关注报告查看。"}});
      return;
    }
    (*signal)["region"] = "cn";
    (*signal)["notes"] = "浏览器书签手动收录，需点原链接核对";
    // The answer repeats the number the store reports as added, so the page can tell a stored
    // capture from one that added nothing.
    int added = h.app().store->add_signals(Json::array({*signal}));
    h._json({{"ok", true}, {"added", added}, {"id", json::str(*signal, "id")}});
  } catch (const std::exception& e) {
    h._error(text::cut(e.what(), 200), 500);
  }
}

void route_landing_interest(api::Handler& h) {
  // A filled `website` field ends the request before any other field is looked at, with a message
  // that does not name the reason.
  if (!body_text(h, "website").empty()) return h._error("提交失败，请重试", 400);
  std::string contact = text::trim(body_text(h, "contact"));
  // A contact that is too long is refused, not cut, since a shortened address or number would be
  // useless for a reply.
  if (contact.empty() || text::length(contact) > 200) return h._error("请留一个有效联系方式", 400);
  std::string opp_id = body_text(h, "opp_id");
  // An unknown card is not a reason to lose the lead: the name comes out empty and the id is
  // stored in its place. A missing vote is stored as "want".
  Json card = h.app().store->opportunity(opp_id).value_or(Json());
  std::string name = json::str(card, "name_zh");
  std::string vote = body_text(h, "vote");
  bool stored = h.app().store->add_landing_lead(opp_id, name.empty() ? opp_id : name, contact,
                                                body_text(h, "need"), vote.empty() ? "want" : vote,
                                                h.client_address());
  // The page shows "已收到" for any successful answer, so a lead that was not kept must fail.
  if (!stored) return h._error("提交没有保存成功，请稍后再试", 500);
  h._json({{"ok", true}});
}

}  // namespace fennix::site
