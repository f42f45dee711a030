/*
 * Reduces stored cards to the few fields and texts the site shows. public_cards() chooses and
 * orders whole cards, and public_card_item() then turns one of them into its short public form
 * with the help of the small readers for total, price and signal count. Missing fields lead to
 * fallbacks or empty texts rather than errors.
 */
#include "site/public_cards.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/labels.h"
#include "report/fields.h"
#include "util/text.h"

namespace fennix::site {

double stored_total(const Json& card) {
  double total = json::number(card, "total", 0.0);
  return std::isfinite(total) ? total : 0.0;
}

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

Json public_cards(const Json& cards) {
  std::vector<Json> kept;
  // Filtering comes first, so the sort below moves just the cards that will be shown. The cards
  // are copied, which leaves the caller's list untouched.
  for (const Json& card : report::items(cards))
    if (!json::str(card, "name_zh").empty() && stored_total(card) > 0) kept.push_back(card);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Json& a, const Json& b) { return stored_total(a) > stored_total(b); });
  Json out = Json::array();
  for (Json& card : kept) out.push_back(std::move(card));
  return out;
}

std::string price_text(const Json& card) {
  const Json& pricing = json::member(card, "pricing");
  std::vector<std::string> parts;
  // Trimming is used for the blank test alone; a part that is kept goes in with its own spacing.
  for (const char* key : {"model", "price_points"})
    if (std::string part = json::str(pricing, key); !text::trim(part).empty())
      parts.push_back(part);
  return text::join(parts, " / ");
}

long long signal_count(const Json& card) {
  // A stored count of 0 or less is treated as missing: a card with count 0 and three evidence
  // entries gives 3.
  if (long long n = json::integer(card, "signal_count"); n > 0) return n;
  return static_cast<long long>(report::items(card, "evidence").size());
}

std::string signal_count_text(const Json& card) {
  long long n = signal_count(card);
  return n > 0 ? std::to_string(n) : "—";
}

Json public_card_item(const Json& card) {
  std::string scope = json::str(card, "scope");
  if (scope.empty()) scope = json::str(card, "category");
  Json item = Json::object();
  item["id"] = json::str(card, "id");
  item["name"] = json::str(card, "name_zh");
  item["one_liner"] = text::cut(json::str(card, "one_liner_zh"), 160);
  item["persona"] = text::cut(json::str(card, "persona_zh"), 120);
  item["pain"] = text::cut(json::str(card, "pain_zh"), 200);
  // Rounds to one decimal but stays a number: 72.46 becomes 724.6, then 725, then 72.5.
  item["score"] = std::round(stored_total(card) * 10.0) / 10.0;
  item["grade"] = json::str(card, "grade");
  item["money"] = json::str(card, "money_level");
  item["money_label"] = labels::money(json::str(card, "money_level"));
  item["price"] = text::cut(price_text(card), 60);
  // Any region other than "cn", a missing one included, is shown as "intl".
  item["region"] = json::str(card, "region") == "cn" ? "cn" : "intl";
  item["signals"] = signal_count(card);
  item["scope"] = text::cut(scope, 40);
  return item;
}

}  // namespace fennix::site
