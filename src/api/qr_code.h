// QR codes as PNG images: the phone-access code of the desktop and the two-step login setup of
// the site. Encoded with libqrencode and drawn with our own PNG writer, so no image library is
// linked. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fennix::api {

// PNG bytes of a QR code of the text; nothing when encoding fails.
std::optional<std::string> qr_png(std::string_view text);

}  // namespace fennix::api
