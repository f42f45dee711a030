/*
 * Copies the cards that hold a `first_party` object into small flat records, ranks and cuts them,
 * and later prints such records as Markdown. The Markdown step reads them from the daily JSON
 * under `first_party`, not from the store, and `for_visitor` removes that same key.
 */
#include "daily/first_party_brief.h"

#include <algorithm>

#include "analysis/first_party.h"
#include "store/store.h"

namespace fennix::daily {

Json first_party_cards(const Store& store) {
  Json cards = Json::array();
  try {
    cards = store.listed_cards();
  } catch (const std::exception&) {
    return Json::array();
  }
  std::vector<Json> found;
  for (const Json& card : cards) {
    const Json& evidence = json::member(card, "first_party");
    if (!evidence.is_object()) continue;
    Json item = Json::object();
    item["id"] = json::str(card, "id");
    item["name"] = json::str(card, "name_zh", json::str(card, "id"));
    item["summary"] = json::str(evidence, "summary");
    item["warning"] = json::str(evidence, "warning");
    for (const char* key : {"leads", "deposits", "prepays"})
      item[key] = json::integer(evidence, key, 0);
    found.push_back(std::move(item));
  }
  // Deposits and prepayments weigh the same: 1 deposit and 2 prepays give 3, which ranks above 2
  // deposits with 50 leads.
  auto paid = [](const Json& item) {
    return json::integer(item, "deposits", 0) + json::integer(item, "prepays", 0);
  };
  // Stable, so cards equal in payments and leads keep the store's order.
  std::stable_sort(found.begin(), found.end(), [&](const Json& a, const Json& b) {
    if (paid(a) != paid(b)) return paid(a) > paid(b);
    return json::integer(a, "leads", 0) > json::integer(b, "leads", 0);
  });
  if (found.size() > kFirstPartyCards) found.resize(kFirstPartyCards);
  return Json(found);
}

// Works on its own copy, so the caller's conclusion keeps the part.
Json for_visitor(Json daily) {
  if (daily.is_object()) daily.erase("first_party");
  return daily;
}

std::vector<std::string> first_party_markdown(const Json& daily) {
  const Json& cards = json::member(daily, "first_party");
  if (!cards.is_array() || cards.empty()) return {};
  std::vector<std::string> lines = {"### " + std::string(first_party::kMark) +
                                    "（你的落地页和验证实验，不算抓取信号）"};
  for (const Json& card : cards) {
    lines.push_back("- 「" + json::str(card, "name") + "」" + json::str(card, "summary"));
    if (std::string warning = json::str(card, "warning"); !warning.empty())
      lines.push_back("  - 警告：" + warning);
  }
  // The empty line separates the list from whatever the caller appends.
  lines.push_back("");
  return lines;
}

}  // namespace fennix::daily
