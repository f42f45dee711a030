#include "api/card_routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>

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

// A text field the route sets only when the request names it.
std::optional<std::string> optional_text(const Json& body, std::string_view key, size_t max) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  return fields::text(body, key, max);
}

// Notes are the user's own writing: too long is refused, never cut unseen.
bool refused_long_notes(Handler& h, const Json& body, std::string_view key) {
  if (text::length(json::str(body, key)) <= fields::kNotes) return false;
  h._error(fmt::format("备注最多 {} 字，请删减后再保存", fields::kNotes), 400);
  return true;
}

// Evidence made from a signal the user linked by hand: not yet checked against the source.
Json evidence_from(const Json& signal) {
  std::string quote = json::str(signal, "quote");
  if (text::trim(quote).empty()) quote = json::str(signal, "pain_zh");
  return {{"signal_id", json::str(signal, "id")},
          {"url", json::str(signal, "url")},
          {"quote", text::cut(quote, kQuoteChars)},
          {"verified", false},
          {"added_by_user", true}};
}

}  // namespace

void route_signal_status(Handler& h) {
  const Json& body = h._body();
  bool changed = h.app().store->update_signal_status(
      json::str(body, "id"), fields::text(body, "status", fields::kStatus, "new"));
  if (!changed) {
    h._error("信号不存在", 200);
    return;
  }
  h._json({{"ok", true}});
}

void route_opportunity_status(Handler& h) {
  const Json& body = h._body();
  if (refused_long_notes(h, body, "notes")) return;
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
  h._json(h.app().prices->lookup(*card, h.app().store->listed_cards()));
}

void route_import_opps(Handler& h) {
  const Json& body = h._body();
  const Json& given = body.contains("json") ? body["json"] : json::member(body, "payload");
  try {
    h._json(ai_pack::import_opportunities(*h.app().store, given.is_null() ? Json("[]") : given));
  } catch (const std::exception& e) {
    h._error(std::string("导入失败: ") + e.what(), 500);
  }
}

}  // namespace fennix::api
