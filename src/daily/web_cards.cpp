/*
 * Turns web search results into idea cards and sorts them into a Chinese side and an international
 * one. `build` searches each keyword with two endings, drops results whose titles start alike,
 * makes a card of each remaining one with `card_of`, and tops up a side that has no card. Only
 * then does it merge cards of the same idea and apply the cap. No state is kept between calls;
 * `keywords` supplies the list that `build` takes.
 */
#include "daily/web_cards.h"

#include <map>
#include <set>

#include "analysis/regions.h"
#include "analysis/templates.h"
#include "collect/hotspots.h"
#include "util/text.h"

namespace fennix::web_cards {
namespace {

constexpr int kResultsPerSearch = 6;
// Titles are compared by this much of their start, so two that differ only further on count as the
// same page.
constexpr size_t kTitleKey = 36;
constexpr size_t kKeywordsUsed = 2;

std::string or_default(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

bool has_cjk(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if (regions::is_cjk(c)) return true;
  return false;
}

// The side is chosen in order: a forced region, then "cn" if the title or snippet holds even one
// CJK ideograph, then the result's own region, then "intl". An English title with a Chinese
// snippet is therefore "cn" whatever the result says.
Json card_of(const websearch::SearchResult& r, std::string_view forced_region = {}) {
  std::string text = r.title + " " + r.snippet;
  hotspots::IdeaTemplate idea = hotspots::_classify(text);
  std::string who = or_default(idea.who, "目标用户");
  Json card = Json::object();
  card["name"] = text::replace_all(or_default(idea.product, "把新需求做成工具/服务"), "{who}", who);
  card["one_liner"] = text::shorten(r.title, 120);
  card["persona"] = or_default(idea.who, "被这个问题影响的人");
  card["pricing"] = or_default(idea.pricing, "先 ¥99–499 试卖");
  card["first_step"] = or_default(idea.first, "私信 20 个相关的人，先卖人工服务");
  card["url"] = r.url;
  card["source"] = r.source;
  std::string region = !forced_region.empty() ? std::string(forced_region)
                       : has_cjk(text)        ? "cn"
                                              : or_default(r.region, "intl");
  card["region"] = region;
  card["snippet"] = text::shorten(r.snippet, 160);
  return card;
}

Json source_of(const Json& card) {
  return {{"title", json::str(card, "one_liner")},
          {"url", json::str(card, "url")},
          {"source", json::str(card, "source")}};
}

// Results that come to the same idea (its name, people, price and first step, on one side) are
// one idea with several sources: a list of ideas should not repeat itself because two searches
// found two pages about it.
Json merged(const Json& cards) {
  Json out = Json::array();
  // Holds positions in `out` rather than pointers, because push_back may move the cards.
  std::map<std::string, size_t> at;
  for (const Json& card : cards) {
    const std::string key =
        text::join({json::str(card, "name"), json::str(card, "persona"), json::str(card, "pricing"),
                    json::str(card, "first_step"), json::str(card, "region")},
                   "\n");
    auto [it, fresh] = at.emplace(key, out.size());
    if (fresh) {
      out.push_back(card);
      out.back()["sources"] = Json::array({source_of(card)});
    } else {
      // The first card keeps its title, link and snippet; a later one adds only its source.
      out[it->second]["sources"].push_back(source_of(card));
    }
  }
  return out;
}

// Every region other than "cn" counts as the other side. An empty list has neither, so both
// top-ups run.
bool any_region(const Json& cards, bool cn) {
  for (const Json& c : cards)
    if ((json::str(c, "region") == "cn") == cn) return true;
  return false;
}

// The top-up when one side is missing: results whose title start matches no card's.
void top_up(Json& cards, const SearchFn& search, std::string_view query, std::string_view region) {
  std::set<std::string> taken;
  for (const Json& c : cards) taken.insert(text::cut(json::str(c, "one_liner"), kTitleKey));
  for (const auto& r : search(query, kResultsPerSearch)) {
    if (cards.size() >= kMaxCards) return;
    if (taken.count(text::cut(r.title, kTitleKey))) continue;
    // The region is forced because the text alone could put the card back on the side that already
    // has some.
    cards.push_back(card_of(r, region));
  }
}

}  // namespace

std::vector<std::string> keywords(std::string_view query, std::string_view template_id) {
  std::vector<std::string> out;
  // Blank pieces are dropped: "a, ,b" gives two keywords, and a query of commas alone falls
  // through to the template.
  for (const auto& piece : text::split(text::replace_all(query, "，", ","), ","))
    if (std::string k = text::trim(piece); !k.empty()) out.push_back(k);
  if (!out.empty()) return out;
  for (const auto& k : templates::keywords(template_id)) {
    if (out.size() == kKeywordsUsed) break;
    out.push_back(k);
  }
  if (out.empty()) out = {"创业 副业 赚钱", "AI 工具 需求"};
  return out;
}

Json build(const std::vector<std::string>& keywords, const SearchFn& search) {
  Json cards = Json::array();
  std::set<std::string> seen;
  // At most two keywords with two endings each: four searches, asking for 24 results in all.
  for (size_t i = 0; i < keywords.size() && i < kKeywordsUsed; ++i) {
    for (const char* tail : {" 痛点 需求 工具", " 赚钱 机会"}) {
      for (const auto& r : search(keywords[i] + tail, kResultsPerSearch)) {
        std::string key = text::cut(r.title, kTitleKey);
        if (key.empty() || !seen.insert(key).second) continue;
        cards.push_back(card_of(r));
      }
    }
  }
  if (!any_region(cards, true)) top_up(cards, search, "创业 副业 赚钱 需求 痛点", "cn");
  if (!any_region(cards, false))
    top_up(cards, search, "business pain point opportunity 2026", "intl");
  // Merging comes before the cut so that the cap counts ideas: 14 cards of which three share one
  // idea become 12, and none is lost.
  cards = merged(cards);
  if (cards.size() > kMaxCards) cards.erase(cards.begin() + kMaxCards, cards.end());

  // Split after the cut, so `cn` and `intl` together hold exactly the cards in `cards`, in the
  // same order.
  Json cn = Json::array(), intl = Json::array();
  for (const Json& c : cards) (json::str(c, "region") == "cn" ? cn : intl).push_back(c);
  Json used = Json::array();
  for (const auto& k : keywords) used.push_back(k);
  return {{"keywords", used}, {"cards", cards}, {"cn", cn}, {"intl", intl}};
}

}  // namespace fennix::web_cards
