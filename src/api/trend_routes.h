// The pain-trend routes: twelve weeks of related signals per card and per scan theme, the gaps
// between the Chinese and the international market read from them, and any keyword's weekly
// posts over 12 or 26 weeks.
#pragma once

namespace fennix::api {

class Handler;

void route_trends(Handler& h);
void route_gaps(Handler& h);
// GET ?q=…&weeks=12|26 (12 when absent).
void route_keyword_trend(Handler& h);

}  // namespace fennix::api
