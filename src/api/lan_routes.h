// Routes of phone access over the local network (the LAN switch, its address and QR code) and
// the general QR code of any short text. The access code is the owner's: in site mode a caller
// who is not the owner never sees it.
#pragma once

#include "util/json.h"

namespace fennix::api {

class Handler;

// The LAN information object as the caller may see it: without the access code (`token` and
// `url` empty) for a caller who is not the owner.
Json lan_for_caller(Json lan, bool owner);

void route_lan(Handler& h);
void route_lan_enable(Handler& h);
void route_lan_qr(Handler& h);
void route_qr(Handler& h);

}  // namespace fennix::api
