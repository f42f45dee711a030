// The pages rendered from stored cards: the day's cards (/fennix), one card (/card/<id>), the
// sample card (/sample), the validation landing page (/l/<id>) and a card's share image
// (/og/card/<id>.png). Each reads the store at request time; every card value is escaped for
// where it lands. Called on the request's thread.
#pragma once

#include "site/share_image.h"

namespace fennix::api {
class Handler;
}

namespace fennix::site {

void serve_fennix(api::Handler& h);
void serve_card(api::Handler& h);
void serve_sample(api::Handler& h);
void serve_landing(api::Handler& h);
// The cover image of the site folder when the card cannot be drawn.
void serve_card_image(api::Handler& h, const CardImageDrawer& draw);

}  // namespace fennix::site
