// The Atom 1.0 feed of one watch rule (GET /feeds/watch/{id}.atom?key={feed key}): its newest
// matches, one entry each, for a feed reader to subscribe to. The rule's random feed key is the
// only credential, so a wrong key answers 404 as an unknown rule does; on the desktop the access
// gate keeps other devices without the LAN code out as it does for every other path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/watch_store.h"

namespace fennix::api {

class Handler;

// The feed's document: `base` is the address the feed and its ids are written under.
std::string watch_atom(const store::WatchRule& rule, const std::vector<store::WatchMatch>& matches,
                       std::string_view base);

void route_watch_feed(Handler& h);

}  // namespace fennix::api
