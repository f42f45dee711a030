/*
 * Applies the user's decisions about signals and opportunity cards to the store. Each route checks
 * the posted fields first and answers with a readable error before anything is written. Linking
 * copies part of a signal into an evidence record, so the card carries its own quote and address.
 * Bulk routes share one id check and report how many of the selected signals could not be handled,
 * while the single routes treat a missing signal or card as an error. The experiment and import
 * routes also turn exceptions into a 500 with the cause.
 */
#include "api/card_routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "api/handler.h"
#include "api/request_fields.h"
#include "app/fennix_app.h"
#include "collect/price_lookup.h"
#include "services/ai_pack.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::api {
namespace {

constexpr size_t kQuoteChars = 240;
// Signals one bulk action may change: a page of the radar's list, several times over.
constexpr size_t kBulkSignals = 200;

// A text field the route sets only when the request names it.
std::optional<std::string> optional_text(const Json& body, std::string_view key, size_t max) {
  // Absent and null both mean "leave the stored value alone". An empty string is still a value, so
  // it reaches the store and can clear the field.
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  return fields::text(body, key, max);
}

// Notes are the user's own writing: too long is refused, never cut unseen.
bool refused_long_notes(Handler& h, const Json& body, std::string_view key) {
  // Must run before the store is touched. A text of exactly kNotes characters passes; true means
  // the error has been sent and the route has to return.
  if (text::length(json::str(body, key)) <= fields::kNotes) return false;
  h._error(fmt::format("备注最多 {} 字，请删减后再保存", fields::kNotes), 400);
  return true;
}

// Evidence made from a signal the user linked by hand: not yet checked against the source.
Json evidence_from(const Json& signal) {
  std::string quote = json::str(signal, "quote");
  // A quote of nothing but spaces counts as missing, and the signal's pain_zh text stands in for
  // it.
  if (text::trim(quote).empty()) quote = json::str(signal, "pain_zh");
  return {{"signal_id", json::str(signal, "id")},
          {"url", json::str(signal, "url")},
          {"quote", text::cut(quote, kQuoteChars)},
          {"verified", false},
          {"added_by_user", true}};
}

// The `ids` of a bulk action, or nothing when the route has already answered why not.
std::optional<std::vector<std::string>> bulk_ids(Handler& h) {
  std::vector<std::string> ids = fields::text_list(h._body(), "ids");
  if (ids.empty()) {
    h._error("先勾选要处理的信号，再点批量操作", 400);
    return std::nullopt;
  }
  // The whole request is refused, never its first part: 200 ids pass, 201 change nothing.
  if (ids.size() > kBulkSignals) {
    h._error(fmt::format("一次最多处理 {} 条信号（这次选了 {} 条）：请分几次操作", kBulkSignals,
                         ids.size()),
             400);
    return std::nullopt;
  }
  return ids;
}

}  // namespace

void route_signals_status(Handler& h) {
  std::optional<std::vector<std::string>> ids = bulk_ids(h);
  if (!ids) return;
  const size_t changed = h.app().store->update_signal_statuses(
      *ids, fields::text(h._body(), "status", fields::kStatus, "new"));
  // With 5 ids sent and 3 changed, missing is 2.
  h._json({{"ok", true}, {"changed", changed}, {"missing", ids->size() - changed}});
}

void route_signals_link(Handler& h) {
  std::optional<std::vector<std::string>> ids = bulk_ids(h);
  if (!ids) return;
  // Ids with no listed signal are skipped here; the request fails only when none is left.
  Json evidence = Json::array();
  for (const std::string& id : *ids)
    if (std::optional<Json> signal = h.app().store->listed_signal(id))
      evidence.push_back(evidence_from(*signal));
  if (evidence.empty()) {
    h._error("选中的信号都不存在了：刷新列表后再选", 404);
    return;
  }
  // Counted now because the move below may leave the array empty, and missing would then be wrong.
  const size_t found = evidence.size();
  Json result = h.app().store->link_signals_to_opportunity(json::str(h._body(), "opp_id"),
                                                           std::move(evidence));
  // Added on success only: 10 ids with 7 signals found give missing 3. A failed link returns the
  // store's own result unchanged with status 400.
  if (json::boolean(result, "ok")) result["missing"] = ids->size() - found;
  h._json(result, json::boolean(result, "ok") ? 200 : 400);
}

void route_signal_status(Handler& h) {
  const Json& body = h._body();
  bool changed = h.app().store->update_signal_status(
      json::str(body, "id"), fields::text(body, "status", fields::kStatus, "new"));
  // Sent with status 200, so a client must read the body to notice the failure; route_signal_link
  // answers the same message with 404.
  if (!changed) {
    h._error("信号不存在", 200);
    return;
  }
  h._json({{"ok", true}});
}

void route_opportunity_status(Handler& h) {
  const Json& body = h._body();
  if (refused_long_notes(h, body, "notes")) return;
  // Status and notes are independent: a request naming only one of them leaves the other as it
  // was.
  bool found = h.app().store->update_opportunity(json::str(body, "id"),
                                                 optional_text(body, "status", fields::kStatus),
                                                 optional_text(body, "notes", fields::kNotes));
  if (!found) {
    h._error("机会卡不存在", 200);
    return;
  }
  h._json({{"ok", true}});
}

void route_signal_link(Handler& h) {
  const Json& body = h._body();
  std::optional<Json> signal = h.app().store->listed_signal(json::str(body, "signal_id"));
  if (!signal) {
    h._error("信号不存在", 404);
    return;
  }
  Json result =
      h.app().store->link_signal_to_opportunity(json::str(body, "opp_id"), evidence_from(*signal));
  h._json(result, json::boolean(result, "ok") ? 200 : 400);
}

void route_experiment_save(Handler& h) {
  const Json& body = h._body();
  std::string opp_id = json::str(body, "opp_id");
  if (opp_id.empty()) {
    h._error("保存失败: 缺少机会卡 id（opp_id）", 400);
    return;
  }
  // The body goes to the store whole, so the length has to be checked here. The field is "note",
  // not the "notes" of route_opportunity_status.
  if (refused_long_notes(h, body, "note")) return;
  try {
    h._json(h.app().store->save_experiment(opp_id, body));
  } catch (const std::exception& e) {
    h._error(std::string("保存失败: ") + e.what(), 500);
  }
}

void route_opp_competitors(Handler& h) {
  std::optional<Json> card = h.app().store->opportunity(json::str(h._body(), "opp_id"));
  if (!card) {
    h._error("机会不存在", 404);
    return;
  }
  // The lookup gets the listed cards as well as the requested one, which may itself be outside
  // that list.
  h._json(h.app().prices->lookup(*card, h.app().store->listed_cards()));
}

void route_import_opps(Handler& h) {
  const Json& body = h._body();
  // "json" wins over "payload" whenever it is present, even as null. A null from either becomes
  // the text "[]", an empty list to import.
  const Json& given = body.contains("json") ? body["json"] : json::member(body, "payload");
  try {
    h._json(ai_pack::import_opportunities(*h.app().store, given.is_null() ? Json("[]") : given));
  } catch (const std::exception& e) {
    h._error(std::string("导入失败: ") + e.what(), 500);
  }
}

}  // namespace fennix::api
