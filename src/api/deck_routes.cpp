/*
 * Reads single cards and earlier card lists from the store, and makes an earlier list current
 * again. The deck list supplies the ids that a restore request sends back. A card or deck that
 * cannot be found is answered with 404.
 */
#include "api/deck_routes.h"

#include <charconv>

#include "analysis/first_party.h"
#include "api/handler.h"
#include "api/model_routes.h"
#include "app/fennix_app.h"
#include "daily/trends.h"
#include "store/store.h"

namespace fennix::api {

void route_opportunity(Handler& h) {
  std::optional<Json> card = h.app().store->opportunity(h.query("id"));
  if (!card) {
    h._error("机会卡不存在", 404);
    return;
  }
  if (is_visitor(h)) first_party::withhold(*card);
  // The state marking works on a list, so the card is wrapped in an array of one and taken out
  // again for the reply.
  Json cards = Json::array({FennixApp::scored_card(std::move(*card))});
  trends::mark_states(cards, trends::of_library(*h.app().store));
  h._json({{"ok", true}, {"opportunity", std::move(cards[0])}});
}

void route_card_decks(Handler& h) {
  Json decks = Json::array();
  // Only the first deck is marked current, which relies on the store returning the current one
  // first.
  bool current = true;
  for (const CardDeck& deck : h.app().store->decks()) {
    decks.push_back({{"id", deck.id},
                     {"created_at", deck.created_at},
                     {"made_by", deck.made_by},
                     {"count", deck.card_ids.size()},
                     {"current", current}});
    current = false;
  }
  h._json({{"ok", true}, {"decks", std::move(decks)}});
}

void route_card_deck_restore(Handler& h) {
  const Json& id = json::member(h._body(), "id");
  // Zero stands for "no usable id": text that does not begin with a number, or one too large for
  // the type, leaves it at zero and is refused before the store is asked.
  long long deck_id = 0;
  if (id.is_number_integer()) {
    deck_id = id.get<long long>();
  } else if (id.is_string()) {
    const std::string& text = id.get_ref<const std::string&>();
    std::from_chars(text.data(), text.data() + text.size(), deck_id);
  }
  if (deck_id <= 0 || !h.app().store->restore_deck(deck_id)) {
    h._error("没有找到这一版机会卡列表：请刷新页面后从历史里重新选择。", 404);
    return;
  }
  h._json({{"ok", true}, {"id", deck_id}});
}

}  // namespace fennix::api
