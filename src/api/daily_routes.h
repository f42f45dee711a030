// The daily-work routes: the daily conclusion and its deep analysis, hot topics, interest intel
// and its analysis, the AI news brief, fresh live cards and the launch kit of a card.
#pragma once

namespace fennix::api {

class Handler;

void route_daily(Handler& h);
void route_daily_deep(Handler& h);
void route_intel_hot(Handler& h);
void route_intel(Handler& h);
void route_intel_analyze(Handler& h);
void route_intel_ai(Handler& h);
void route_intel_ai_refresh(Handler& h);
void route_opps_refresh(Handler& h);
void route_opps_live(Handler& h);
void route_assets(Handler& h);

}  // namespace fennix::api
