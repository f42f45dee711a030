// Routes that reach any stored card and the decks of earlier card lists: one card by id, the
// saved decks, and restoring one of them as the current list.
#pragma once

namespace fennix::api {

class Handler;

void route_opportunity(Handler& h);
void route_card_decks(Handler& h);
void route_card_deck_restore(Handler& h);

}  // namespace fennix::api
