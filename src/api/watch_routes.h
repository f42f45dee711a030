// The watch rules of the caller and their inbox: list, create or edit, delete and try a rule
// (GET/POST /api/watch/rules, POST /api/watch/rules/delete, POST /api/watch/rules/test), the
// matches newest first with unread counts (GET /api/watch/inbox) and marking them read
// (POST /api/watch/inbox/read). The desktop and the site owner work on the owner's rules, whose
// alerts go out through the notification channel; a site visitor on their own, which fill their
// inbox only.
#pragma once

#include <string>

namespace fennix::api {

class Handler;

// The token whose rules the request works on; empty for a site visitor without a token.
std::string watch_token(Handler& h);

// The site's watch-word box: following a word also makes an instant rule of it, unless the
// caller has a rule with that query already; unfollowing deletes the rule made so. Nothing is
// thrown: the answer is "" or the Chinese reason no rule was made (the word stays followed).
std::string follow_word(Handler& h, const std::string& word, bool follow);

void route_watch_rules(Handler& h);
void route_watch_rule_save(Handler& h);
void route_watch_rule_delete(Handler& h);
void route_watch_rule_test(Handler& h);
void route_watch_inbox(Handler& h);
void route_watch_inbox_read(Handler& h);

}  // namespace fennix::api
