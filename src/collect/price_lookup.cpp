/*
 * Collects price hints for a card from web search results and from other cards of its category,
 * and keeps each answer for a while under the card's id. The lock covers only the cache accesses,
 * not the searches between them.
 */
#include "collect/price_lookup.h"

#include <set>

#include "collect/websearch.h"
#include "util/clock.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix {
namespace {

constexpr int kResultsPerQuery = 5;
constexpr size_t kMaxItems = 8;
constexpr size_t kMaxBenchmarks = 5;
constexpr size_t kMentionsKept = 3;

constexpr const char* kNote = "来自公开搜索/站内同类机会的价格线索，需核实；不是实时市场报价";
constexpr const char* kNothingNote =
    "没找到公开价格线索，站内同类机会也没有报价；建议以人工询价/方案里的价格试卖，不要当作市场价。";

// Matches a currency sign before the number ("$29", "¥1.5万") or a unit after it ("199元", "99/月").
// A bare number is no price.
const Regex& price_pattern() {
  static const Regex pattern(
      "[$¥€£]\\s?\\d[\\d,.]*(?:\\s?[km万])?"
      "|\\d[\\d,.]*\\s*(?:美元|美金|欧元|英镑|元|刀|/月|/年|每月|每年|per\\s+month|/mo|/yr|/year)");
  return pattern;
}

std::vector<std::string> queries_for(const Json& card) {
  std::string name = json::str(card, "name_zh");
  // Only the part before "｜" is searched; without that mark find returns npos and the full name is
  // used.
  name = text::cut(name.substr(0, name.find("｜")), 40);
  std::string persona = text::cut(json::str(card, "persona_zh"), 30);
  return {name + " 价格 收费 定价", name + " pricing subscription", persona + " 工具 收费"};
}

Json price_items(const Json& card) {
  Json items = Json::array();
  std::set<std::string> taken;
  for (const std::string& query : queries_for(card)) {
    for (const auto& result : websearch::search(query, kResultsPerQuery, false)) {
      if (items.size() == kMaxItems) return items;
      // The address is noted even if no price follows, so a page found by several queries is
      // examined once.
      if (!taken.insert(result.url).second) continue;
      std::string found = text::cut(result.title + " " + result.snippet, 500);
      std::vector<std::string> prices = price_mentions(found);
      if (prices.empty()) continue;
      // The minimum keeps resize from padding a short list with empty strings.
      prices.resize(std::min(prices.size(), kMentionsKept));
      items.push_back({{"title", text::cut(result.title, 120)},
                       {"snippet", text::cut(found, 300)},
                       {"url", result.url},
                       {"source", result.source},
                       {"price", prices}});
    }
  }
  return items;
}

// Accepts a non-blank string or a non-empty array; other types, numbers included, count as no
// price.
bool has_price(const Json& price) {
  return (price.is_string() && !text::trim(price.get<std::string>()).empty()) ||
         (price.is_array() && !price.empty());
}

Json benchmarks_for(const Json& card, const Json& cards) {
  Json out = Json::array();
  std::string id = json::str(card, "id");
  std::string category = json::str(card, "category");
  // Without this, cards lacking a category would all match one another.
  if (category.empty()) return out;
  for (const Json& other : cards) {
    if (out.size() == kMaxBenchmarks) break;
    if (json::str(other, "id") == id || json::str(other, "category") != category) continue;
    const Json& price = json::member(json::member(other, "pricing"), "price_points");
    if (has_price(price))
      out.push_back({{"name", text::cut(json::str(other, "name_zh"), 80)}, {"price", price}});
  }
  return out;
}

}  // namespace

std::vector<std::string> price_mentions(std::string_view text) {
  std::vector<std::string> out;
  for (const RegexMatch& m : price_pattern().find_all(text)) out.push_back(m.group(0));
  return out;
}

Json PriceLookup::lookup(const Json& card, const Json& cards) {
  std::string id = json::str(card, "id");
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto hit = cache_.find(id);
    // The monotonic clock keeps an entry's age right when the system time is changed.
    if (hit != cache_.end() && clock().monotonic() - hit->second.first < kKeepSeconds) {
      // Marks a copy, so the stored answer keeps "cached" false.
      Json answer = hit->second.second;
      answer["cached"] = true;
      return answer;
    }
  }
  Json items = price_items(card);
  Json benchmarks = benchmarks_for(card, cards);
  // Must be worked out before both lists are moved into the answer.
  bool nothing = items.empty() && benchmarks.empty();
  Json answer = {{"ok", true},
                 {"items", std::move(items)},
                 {"benchmarks", std::move(benchmarks)},
                 {"scanned_at", timefmt::now()},
                 {"note", nothing ? kNothingNote : kNote},
                 {"cached", false}};
  std::lock_guard<std::mutex> lock(mu_);
  // Two calls for one id may both search; the later one replaces the entry. Answers without any
  // finds are kept as well.
  cache_[id] = {clock().monotonic(), answer};
  return answer;
}

}  // namespace fennix
