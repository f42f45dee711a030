// The routes of the model connection and the analysis client: the connection's configuration,
// test and status (/api/llm/*), the analysis model's test and the AI analysis (/api/ai/test,
// /api/ai/analyze) and the red-team critique of a card (/api/ai/redteam).
#pragma once

#include "ai/llm.h"

namespace fennix::api {

class Handler;

// The caller's model configuration (site visitors their own), for the request's thread.
llm::ModelConfig caller_model(Handler& h);
// The caller is a site visitor who is not the owner.
bool is_visitor(Handler& h);
// The visitor has saved a key of their own model.
bool visitor_has_own_key(Handler& h);
// A local model that is not running gets one start attempt before the call; its result shows
// up as the call's failure.
void start_local_if_needed(Handler& h);

void route_llm_config(Handler& h);
void route_llm_config_save(Handler& h);
void route_llm_test(Handler& h);
void route_llm_status(Handler& h);
void route_ai_test(Handler& h);
void route_ai_analyze(Handler& h);
void route_ai_redteam(Handler& h);

}  // namespace fennix::api
