/*
 * Takes opportunity cards out of a model's answer, given as JSON or as text holding JSON, and
 * stores them as new cards. Cards without a name are dropped, ids are made unique, missing fields
 * get defaults, and the batch goes to the store in one call.
 */
#include "server/ai_pack.h"

#include <set>
#include <stdexcept>
#include <string>

#include "store/store.h"
#include "util/hash.h"
#include "util/regex.h"
#include "util/timefmt.h"

namespace fennix::ai_pack {
namespace {

constexpr const char* kImportPrefix = "opp-import-";

bool is_placeholder(const std::string& id) {
  static const Regex placeholder("^opp-import-[0-9]+$", Regex::kNone);
  return placeholder.search(id);
}

// An answer that is neither an array nor an object with an array under one of these keys yields no
// cards rather than an error.
Json cards_of(const Json& answer) {
  if (answer.is_array()) return answer;
  for (const char* key : {"opportunities", "data"}) {
    const Json& list = json::member(answer, key);
    if (list.is_array()) return list;
  }
  return Json::array();
}

std::string fresh_id(const std::set<std::string>& taken) {
  std::string id;
  do id = kImportPrefix + hash::random_hex(6);
  while (taken.count(id));
  return id;
}

}  // namespace

Json import_opportunities(Store& store, const Json& payload) {
  Json answer = payload;
  if (payload.is_string()) {
    std::optional<Json> parsed = json::parse(payload.get<std::string>());
    if (!parsed)
      throw std::runtime_error("内容不是有效的 JSON，请粘贴模型返回的完整 JSON（以 { 或 [ 开头）");
    answer = std::move(*parsed);
  }

  std::set<std::string> taken;
  for (const Json& card : store.opportunities()) taken.insert(json::str(card, "id"));
  Json cards = Json::array();
  for (const Json& item : cards_of(answer)) {
    if (!item.is_object() || json::str(item, "name_zh").empty()) continue;
    Json card = item;
    std::string id = json::str(card, "id");
    // The set holds the stored ids and those already given out in this batch, so the upsert cannot
    // overwrite a stored card. Of two new cards both called "a", the first keeps it and the second
    // gets a fresh id.
    if (id.empty() || taken.count(id) || is_placeholder(id)) id = fresh_id(taken);
    taken.insert(id);
    card["id"] = id;
    if (!card.contains("generated_at")) card["generated_at"] = timefmt::today();
    if (!card.contains("status")) card["status"] = "待验证";
    if (!card.contains("verdict")) card["verdict"] = "validate_first";
    cards.push_back(std::move(card));
  }
  return {{"ok", true}, {"imported", store.upsert_opportunities(cards)}};
}

}  // namespace fennix::ai_pack
