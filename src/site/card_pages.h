// The pages rendered from stored cards: the day's cards (/fennix), one card (/card/<id>), the
// sample card (/sample), the validation landing page (/l/<id>) and a card's share image
// (/og/card/<id>.png). Each reads the store at request time; every card value is escaped for
// where it lands. Called on the request's thread.
#pragma once

#include "site/share_image.h"

namespace fennix::server {
class Handler;
}

namespace fennix::site {

void serve_fennix(server::Handler& h);
void serve_card(server::Handler& h);
void serve_sample(server::Handler& h);
void serve_landing(server::Handler& h);
// The cover image of the site folder when the card cannot be drawn.
void serve_card_image(server::Handler& h, const CardImageDrawer& draw);

}  // namespace fennix::site
