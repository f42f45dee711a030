// The search of the signal library (GET /api/signals/search) and its export as CSV
// (GET /api/signals/export): the query words, filters, sort and page of the address, answered
// from the store's full-text index. A site visitor searches only what the first screen shows
// them.
#pragma once

namespace fennix::api {

class Handler;

void route_signals_search(Handler& h);
void route_signals_export(Handler& h);

}  // namespace fennix::api
