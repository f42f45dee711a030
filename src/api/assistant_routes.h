// The assistant route (/api/chat), the record of the buying intent its questions show, and each
// caller's kept conversation (GET /api/chat/history, POST /api/chat/history/clear).
#pragma once

#include <string>
#include <string_view>

namespace fennix {
class FennixApp;
}

namespace fennix::api {

class Handler;

// Stores a warm or hot question in chat_intents and raises the alert for a hot one, as often
// as the lead alerts allow for `asker` (lead_alerts.h); the level, or "" on any error (never
// disturbs the answer).
std::string _record_chat_intent(FennixApp& app, std::string_view question, const std::string& asker,
                                std::string_view source = "site");

void route_chat(Handler& h);
void route_chat_history(Handler& h);
void route_chat_history_clear(Handler& h);

}  // namespace fennix::api
