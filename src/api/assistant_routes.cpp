/*
 * Answers chat questions and keeps each caller's conversation. A question passes through three
 * stages: a library of data the caller may see is assembled, an answer is made from it, then the
 * question's buying intent and the conversation are recorded before the reply goes out. Whether
 * the caller is a site visitor decides both what the library holds and, when they have no model
 * key, which answer path runs. Recording is secondary work: its failures are swallowed so that the
 * answer still reaches the caller. The history routes use the same visitor token as the recording
 * step, so they read and clear exactly what it wrote.
 */
#include "api/assistant_routes.h"

#include "ai/chat.h"
#include "analysis/first_party.h"
#include "api/handler.h"
#include "api/lead_alerts.h"
#include "api/model_routes.h"
#include "app/fennix_app.h"
#include "daily/first_party_brief.h"
#include "store/store.h"
#include "util/console.h"
#include "util/text.h"

namespace fennix::api {
namespace {

// A site visitor sees the shared library only: no scan of anyone's and no owner's summary.
chat::Library library_for(Handler& h) {
  FennixApp& app = h.app();
  const bool visitor = is_visitor(h);
  // The lambdas read the store when the chat code calls them, not here; they hold the app by
  // reference, so the library must not outlive it.
  chat::Library lib;
  // Nor the owner's own validation: the cards without their first-party evidence.
  lib.cards = [&app, visitor] {
    Json cards = app.store->listed_cards();
    if (visitor)
      for (Json& card : cards) first_party::withhold(card);
    return cards;
  };
  lib.signals = [&app, visitor] {
    SignalQuery shared;
    shared.without_scan = visitor;
    return app.store->best_signals(shared, kBestSignalsRead);
  };
  // For a visitor this function stays empty, so code using the library has to test it before
  // calling.
  if (!visitor)
    lib.scan_summary = [&app] { return json::str(app.store->latest_scan(), "summary"); };
  lib.search = chat::store_search(*app.store, visitor);
  if (std::string card = json::str(h._body(), "opp_id"); !card.empty())
    lib.card = app.store->opportunity(card).value_or(Json());
  if (visitor) first_party::withhold(lib.card);
  lib.daily = app.daily_conclusion;
  // The test for an empty function matters: wrapping an unset daily_conclusion would give a
  // function that looks set and throws when called.
  if (visitor && lib.daily)
    lib.daily = [daily = app.daily_conclusion] { return daily::for_visitor(daily()); };
  lib.daily_markdown = app.daily_markdown;
  lib.hot_brief = app.hot_brief;
  lib.public_pages_only = visitor;
  return lib;
}

// The question and its answer join the caller's kept conversation; a failure to keep them
// costs the reload its history, never the answer.
void keep_conversation(Handler& h, const std::string& question, const Json& answer) {
  // Two separate writes, question first, so a failure in the second can leave a question stored
  // without its answer.
  try {
    const std::string token = h.visitor_token("local");
    h.app().store->add_chat_message(token, "user", question, Json::array());
    h.app().store->add_chat_message(token, "assistant", json::str(answer, "answer"),
                                    json::member(answer, "sources"));
  } catch (const std::exception& e) {
    say(std::string("assistant: unable to keep the conversation: ") + e.what());
  }
}

}  // namespace

void route_chat_history(Handler& h) {
  try {
    h._json({{"ok", true}, {"messages", h.app().store->chat_history(h.visitor_token("local"))}});
  } catch (const std::exception& e) {
    h._json({{"ok", false},
             {"error", std::string("读取对话记录失败：") + e.what() + "。请稍后刷新再试。"}});
  }
}

void route_chat_history_clear(Handler& h) {
  try {
    h._json(
        {{"ok", true}, {"cleared", h.app().store->clear_chat_history(h.visitor_token("local"))}});
  } catch (const std::exception& e) {
    h._json({{"ok", false},
             {"error", std::string("清空对话记录失败：") + e.what() + "。请稍后再试。"}});
  }
}

std::string _record_chat_intent(FennixApp& app, std::string_view question, const std::string& asker,
                                std::string_view source) {
  // One instance serves all requests for the life of the process, so the limit per asker holds
  // across calls.
  static LeadAlerts alerts;
  try {
    chat::Intent intent = chat::intent_score(question);
    // Storing depends on the score and alerting on the level. A score of 29 is not stored, 30 is.
    if (intent.score >= 30)
      app.store->add_chat_intent(question, intent.score, intent.level,
                                 text::join(intent.labels, ","), source);
    // The alert limiter is asked last, so a question that is not hot, or an app with no notifier,
    // never reaches it.
    if (intent.level == "hot" && app.notify && alerts.admit(asker))
      app.notify("Tolvane · AI 热线索", "用户提问：" + alert_text(question, 120) + "（意图分 " +
                                            std::to_string(intent.score) + "）");
    return intent.level;
  } catch (const std::exception&) {
    return "";
  }
}

void route_chat(Handler& h) {
  const Json& body = h._body();
  const std::string question = text::trim(json::str(body, "question"));
  if (question.empty()) {
    h._error("问题不能为空", 400);
    return;
  }
  const Json& history = json::member(body, "history");
  llm::ModelConfig cfg = caller_model(h);
  // Lives until the route returns, so it covers both answer paths below.
  llm::RuntimeScope scope(cfg);
  chat::Library lib = library_for(h);
  // The path for visitors without a key; its failures come back as ok false through the normal
  // JSON reply, not as a 500.
  if (is_visitor(h) && cfg.key.empty()) {
    try {
      Json out = {{"ok", true}};
      out.update(chat::free_answer(question, &lib, history));
      _record_chat_intent(h.app(), question, h.client_address(), "site");
      keep_conversation(h, question, out);
      h._json(out);
    } catch (const std::exception& e) {
      h._json({{"ok", false}, {"error", "回答失败：" + text::cut(e.what(), 200)}});
    }
    return;
  }
  try {
    start_local_if_needed(h);
    Json search = h.app().store->get_search_config(h.visitor_token("local"));
    autoresearch::SearchConfig search_cfg{json::str(search, "provider"),
                                          json::str(search, "api_key"), is_visitor(h)};
    Json out = {{"ok", true}};
    // Merging after ok is set lets a field of the same name in the answer win.
    out.update(chat::answer(lib, question, history, search_cfg));
    _record_chat_intent(h.app(), question, h.client_address(), "app");
    keep_conversation(h, question, out);
    h._json(out);
  } catch (const std::exception& e) {
    h._error(std::string("回答失败: ") + e.what(), 500);
  }
}

}  // namespace fennix::api
