// Usage tracking routes: the user's useful / useless votes (which shift rankings through
// source quality), the items they keep opening or asking about (the focus report reads them),
// and the counts of usage events. Votes and focus items never fail the caller: a storage error
// is logged and the answer is still `ok`.
#pragma once

namespace fennix::api {

class Handler;

void route_feedback(Handler& h);
void route_focus(Handler& h);
void route_metrics(Handler& h);

}  // namespace fennix::api
