// The public routes that visitors write through: watch words, roadmap votes, validation logs,
// the waitlist, page events, the bookmarklet capture and the landing-page lead. Input rules
// answer `ok` false with the user's message; storage failures answer 500. The owner's capture
// becomes a signal of the library; a site visitor's stays theirs, a focus item of type
// "capture" under their token. Called on the request's thread.
#pragma once

#include <array>
#include <string_view>

namespace fennix::api {
class Handler;
}

namespace fennix::site {

class RequestWindow;

// The only accepted roadmap vote keys.
inline constexpr std::array<std::string_view, 8> ROADMAP_ITEMS{
    "trends", "audience", "community", "email", "payment", "team", "api", "mobile"};

// "one@two.three": one "@" with text before it, a "." with text on both sides after it, no
// spaces.
bool is_email(std::string_view address);

void route_watch_get(api::Handler& h);
void route_watch_post(api::Handler& h);
void route_roadmap_counts(api::Handler& h);
void route_roadmap_vote(api::Handler& h);
void route_public_logs(api::Handler& h);
void route_log_submit(api::Handler& h);
void route_waitlist_add(api::Handler& h, RequestWindow& window);
void route_waitlist_get(api::Handler& h);
void route_event(api::Handler& h);
void route_capture(api::Handler& h);
void route_landing_interest(api::Handler& h);

}  // namespace fennix::site
