// The pain-trend route: twelve weeks of related signals per card and per scan theme.
#pragma once

namespace fennix::api {

class Handler;

void route_trends(Handler& h);

}  // namespace fennix::api
