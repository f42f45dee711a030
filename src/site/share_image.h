// The share image of a card (1200 x 630 PNG) that link previews show, drawn with libgd and a
// CJK font found through fontconfig, both loaded at the first drawing (site/image_libs.h). The only
// place the site draws pictures, so that the image library is needed by this one function. Safe
// from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace fennix::site {

// PNG bytes of the card's share image; nothing when it cannot be drawn or encoded (the caller
// then sends the cover image).
std::optional<std::string> draw_card_image(const Json& card);

// What the share-image route draws with: draw_card_image, or a stand-in in tests.
using CardImageDrawer = std::function<std::optional<std::string>(const Json& card)>;

// The one-liner as the image shows it: its first 80 characters in lines of 34, at most 3.
std::vector<std::string> image_lines(std::string_view one_liner);

}  // namespace fennix::site
