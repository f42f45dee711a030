/*
 * Takes votes and focus items from the request body into the store under the caller's visitor
 * token, and reads usage counts back out. Each handler turns a storage exception into an error
 * answer itself, so none of these escapes to the caller.
 */
#include "api/usage_routes.h"

#include <string>

#include "api/failure_text.h"
#include "api/handler.h"
#include "api/request_fields.h"
#include "app/fennix_app.h"
#include "store/store.h"
#include "util/console.h"

namespace fennix::api {
namespace {

constexpr int kMetricDays = 7;

}  // namespace

void route_feedback(Handler& h) {
  const Json& body = h._body();
  std::string title = fields::text(body, "title", fields::kFeedbackTitle);
  std::string vote = json::str(body, "vote");
  // A body without a title, or with a vote other than up or down, stores nothing and is still
  // answered ok.
  if (!title.empty() && (vote == "up" || vote == "down")) {
    // A vote that was not stored is said so, never answered as saved.
    try {
      h.app().store->add_feedback(h.visitor_token(), title,
                                  fields::text(body, "url", fields::kFeedbackUrl), vote);
    } catch (const std::exception& e) {
      say(std::string("保存反馈失败：") + e.what());
      return h._error(failure_text(e, h.app().store->shown_path()), failure_status(e));
    }
    // The quality tally lives outside the store, so it must be reloaded after a stored vote before
    // the vote can affect card scores.
    h.app().reload_feedback();
  }
  h._json({{"ok", true}});
}

void route_focus(Handler& h) {
  const Json& item = json::member(h._body(), "item");
  std::string title = fields::text(item, "title", fields::kFocusTitle);
  std::string type = fields::text(item, "type", fields::kFocusType);
  if (!title.empty() && !type.empty()) {
    try {
      h.app().store->add_focus_item(h.visitor_token(), type, title,
                                    fields::text(item, "url", fields::kFocusUrl));
    } catch (const std::exception& e) {
      say(std::string("保存关注记录失败：") + e.what());
      return h._error(failure_text(e, h.app().store->shown_path()), failure_status(e));
    }
  }
  h._json({{"ok", true}});
}

void route_metrics(Handler& h) {
  try {
    // Both reads happen while the answer is built, so if either throws, the 500 is sent alone.
    h._json({{"ok", true},
             {"counts", h.app().store->event_counts()},
             {"by_day", h.app().store->events_by_day(kMetricDays)}});
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

}  // namespace fennix::api
