// The library's pages: the listed signals beyond the first screen, narrowed by the interface's
// filters and paged by offset.
#pragma once

namespace fennix::api {

class Handler;

// GET /api/signals?offset=&limit=&source=&region=&money=&status=&q= → `ok`, `signals` (the
// page), `total` (signals on all pages), `offset`, `limit`. A site visitor who is not the owner
// pages through the first-run sample only, as on the first screen.
void route_signals(Handler& h);

}  // namespace fennix::api
