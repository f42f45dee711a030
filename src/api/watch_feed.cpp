/*
 * Answers a feed address with one rule's matches as an Atom document. The route parses the rule id
 * from the path, loads the rule, compares the key and only then reads matches, which watch_atom
 * turns into text entry by entry. Stored text passes through xml() before it enters the markup.
 */
#include "api/watch_feed.h"

#include <charconv>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::api {
namespace {

constexpr std::string_view kPrefix = "/feeds/watch/";
constexpr std::string_view kSuffix = ".atom";
constexpr size_t kEntries = 50;

// Text as XML character data: valid UTF-8, without the control characters XML forbids.
std::string xml(std::string_view s) {
  // The cast matters: bytes of multi-byte characters are 0x80 and above, and as signed chars they
  // would be negative and dropped. A carriage return is dropped too.
  std::string kept;
  for (char c : text::valid_utf8(s))
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') kept += c;
  return text::html_escape(kept);
}

// A time that cannot be parsed becomes the current time, since Atom requires a valid date in these
// elements.
std::string rfc3339_of(std::string_view local) {
  return timefmt::rfc3339(timefmt::parse_local(local).value_or(clock().now()));
}

// `base` is where an entry whose post has no web address links to: the program's own page.
std::string entry(const store::WatchRule& rule, const store::WatchMatch& m, std::string_view base) {
  const std::string when = rfc3339_of(m.matched_at);
  const std::string title = text::trim(m.title).empty() ? "（无标题）" : m.title;
  const std::string about = (m.platform.empty() ? "" : m.platform + " · ") + m.date;
  // The id is built from the rule and signal ids, not from the base address, so a reader
  // recognises an entry after the address changes.
  std::string out = "<entry><title>" + xml(title) +
                    "</title><id>urn:tolvane:watch:" + std::to_string(rule.id) + ":" +
                    xml(text::url_encode(m.signal_id)) + "</id>";
  const std::string link = text::is_web_link(m.url) ? m.url : std::string(base) + "/";
  out += "<link rel=\"alternate\" href=\"" + xml(link) + "\"/>";
  out += "<published>" + when + "</published><updated>" + when +
         "</updated><content type=\"text\">" + xml(about + (m.url.empty() ? "" : "\n" + m.url)) +
         "</content></entry>";
  return out;
}

}  // namespace

// Expects matches newest first: the front one dates the whole feed, and a rule with no matches
// uses its creation time.
std::string watch_atom(const store::WatchRule& rule, const std::vector<store::WatchMatch>& matches,
                       std::string_view base) {
  const std::string self = std::string(base) + std::string(kPrefix) + std::to_string(rule.id) +
                           std::string(kSuffix) + "?key=" + rule.feed_key;
  const std::string updated =
      rfc3339_of(matches.empty() ? rule.created_at : matches.front().matched_at);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
      "<title>" +
      xml("Tolvane · 提醒：" + rule.name) +
      "</title><id>urn:tolvane:watch:" + std::to_string(rule.id) + "</id><updated>" + updated +
      "</updated><link rel=\"self\" href=\"" + xml(self) +
      "\"/><author><name>Tolvane</name></author>";
  for (const store::WatchMatch& m : matches) out += entry(rule, m, base);
  return out + "</feed>\n";
}

void route_watch_feed(Handler& h) {
  // The path must already be known to start with kPrefix; only its length is used here.
  std::string_view name = std::string_view(h.path()).substr(kPrefix.size());
  long long id = 0;
  // The whole rest must be a positive number: "12.atom" gives 12, while "12x.atom", "0.atom" and
  // "12" leave the request without a rule.
  const bool named = name.ends_with(kSuffix) && [&] {
    name.remove_suffix(kSuffix.size());
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    return ec == std::errc() && end == name.data() + name.size() && id > 0;
  }();
  try {
    store::WatchStore watch(*h.app().store);
    std::optional<store::WatchRule> rule = named ? watch.rule(id) : std::nullopt;
    // A rule with an empty key is refused before the comparison, because a request without a key
    // could otherwise match it.
    if (!rule || rule->feed_key.empty() || !hash::same(h.query("key"), rule->feed_key))
      return h._error("没有这个订阅地址：请到「设置 → 提醒规则」复制规则的订阅地址", 404);
    h._send(200, watch_atom(*rule, watch.rule_matches(rule->id, kEntries), h._base_address()),
            "application/atom+xml; charset=utf-8");
  } catch (const std::exception& e) {
    h._error(std::string("订阅内容生成失败：") + e.what(), 500);
  }
}

}  // namespace fennix::api
