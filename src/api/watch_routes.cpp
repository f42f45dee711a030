/*
 * Serves the watch rules and inbox of whoever sends the request. The handlers run inside
 * with_watch, which settles the caller's token, opens the watch tables and turns exceptions into a
 * 500, so their bodies deal only with the normal course and refusals. That token goes into the
 * store calls or is compared with the rule's own, which keeps callers to their own rules.
 * follow_word does the same work for the watch-word box but returns its problem as text.
 */
#include "api/watch_routes.h"

#include <fmt/format.h>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "services/notify.h"
#include "services/watch_delivery.h"
#include "store/store.h"
#include "store/watch_store.h"

namespace fennix::api {
namespace {

constexpr size_t kInboxShown = 100;
constexpr size_t kTrialShown = 10;
constexpr const char* kNoToken =
    "这个浏览器还没有访客身份：请刷新本页后再试（需要允许本站保存 Cookie）";
constexpr const char* kNoRule = "没有这条规则：它可能已被删除，请刷新本页";

// Runs `answer` with the store's watch tables; a database failure answers 500 in the user's words.
template <typename Fn>
void with_watch(Handler& h, Fn&& answer) {
  // Checked before the store is touched: an empty token means there is no identity to own rules.
  const std::string token = watch_token(h);
  if (token.empty()) return h._error(kNoToken, 400);
  try {
    store::WatchStore watch(*h.app().store);
    answer(watch, token);
  } catch (const std::exception& e) {
    h._error(fmt::format("提醒规则读写失败：{}。请稍后重试", e.what()), 500);
  }
}

// Keys become strings because JSON objects allow no others. Counts of 2 for rule 3 and 5 for rule
// 7 give {"3": 2, "7": 5} and set total to 7; whatever total held before is discarded.
Json unread_json(const std::map<long long, long long>& unread, long long& total) {
  Json by_rule = Json::object();
  total = 0;
  for (const auto& [rule, n] : unread) {
    by_rule[std::to_string(rule)] = n;
    total += n;
  }
  return by_rule;
}

// Copies a fixed set of fields, so the trial answer carries nothing else of the stored signal.
Json trial_signal(const Json& sig) {
  Json out = Json::object();
  for (const char* key : {"id", "title", "platform", "source", "money_level", "url", "date"})
    out[key] = json::str(sig, key);
  out["signal_score"] = json::integer(sig, "signal_score", 0);
  return out;
}

}  // namespace

std::string watch_token(Handler& h) {
  // Outside site mode every caller shares the owner's token, so the desktop and the site owner see
  // the same rules.
  if (!h.app().site_mode || h.is_owner()) return std::string(store::kOwnerToken);
  return h.visitor_token("");
}

std::string follow_word(Handler& h, const std::string& word, bool follow) {
  const std::string token = watch_token(h);
  if (token.empty()) return kNoToken;
  try {
    store::WatchStore watch(*h.app().store);
    for (const store::WatchRule& rule : watch.rules(token)) {
      // Following stops at the first rule with this query, whatever its name. Unfollowing deletes
      // a rule only if its name is the word too, so one the user renamed survives.
      if (rule.query != word) continue;
      if (follow) return "";
      if (rule.name == word) watch.delete_rule(token, rule.id);
    }
    if (!follow) return "";
    store::WatchRule rule;
    rule.token = token;
    rule.read({{"name", word}, {"query", word}});
    if (std::string problem = store::rule_problem(rule); !problem.empty()) return problem;
    // A full list is reported as text, not as a failure, because the word itself can still be
    // followed.
    if (watch.save_rule(rule) == store::WatchStore::Saved::too_many)
      return fmt::format("提醒规则已满 {} 条：这个词只记为关注词", store::kMaxWatchRules);
    return "";
  } catch (const std::exception& e) {
    return fmt::format("提醒规则没有保存：{}", e.what());
  }
}

void route_watch_rules(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    const std::map<long long, long long> unread = watch.unread(token);
    Json rules = Json::array();
    for (const store::WatchRule& rule : watch.rules(token)) {
      Json row = rule.to_json();
      // The unread map may have no entry for a rule; looking it up with find gives 0 without
      // adding one.
      auto n = unread.find(rule.id);
      row["unread"] = n == unread.end() ? 0 : n->second;
      // The path includes the feed key, which is all route_watch_feed asks for, so this row goes
      // only to the rule's owner.
      row["feed_path"] = fmt::format("/feeds/watch/{}.atom?key={}", rule.id, rule.feed_key);
      rules.push_back(std::move(row));
    }
    const bool owner = token == store::kOwnerToken;
    const Json settings = h.app().store->get_settings();
    h._json({{"ok", true},
             {"rules", rules},
             {"owner", owner},
             {"channel", owner ? std::string(notify::channel(settings)) : ""},
             {"digest_hour", json::str(settings, "watch_digest_hour")},
             {"max_rules", store::kMaxWatchRules}});
  });
}

void route_watch_rule_save(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    store::WatchRule rule;
    // With an id the stored rule is the starting point and the body is read over it; without one,
    // or with 0, a new rule is made. Another caller's rule gets the same 404 as an unknown id, so
    // the answer does not reveal that it exists.
    if (const long long id = json::integer(h._body(), "id", 0); id) {
      std::optional<store::WatchRule> stored = watch.rule(id);
      if (!stored || stored->token != token) return h._error(kNoRule, 404);
      rule = std::move(*stored);
    }
    rule.token = token;
    rule.read(h._body());
    if (std::string problem = store::rule_problem(rule); !problem.empty())
      return h._error(problem, 400);
    switch (watch.save_rule(rule)) {
      // Saving can still find the rule missing although it was loaded above, for instance when
      // another request deletes it in between.
      case store::WatchStore::Saved::missing:
        return h._error(kNoRule, 404);
      case store::WatchStore::Saved::too_many:
        return h._error(
            fmt::format("最多只能有 {} 条提醒规则：请先删掉不再需要的规则", store::kMaxWatchRules),
            400);
      case store::WatchStore::Saved::ok:
        break;
    }
    h._json({{"ok", true}, {"rule", rule.to_json()}});
  });
}

void route_watch_rule_delete(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    // A body without an id asks for rule 0 and gets the 404 unless such a rule exists for this
    // token.
    if (!watch.delete_rule(token, json::integer(h._body(), "id", 0))) return h._error(kNoRule, 404);
    h._json({{"ok", true}});
  });
}

void route_watch_rule_test(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    store::WatchRule rule;
    rule.token = token;
    rule.read(h._body());
    if (std::string problem = store::rule_problem(rule); !problem.empty())
      return h._error(problem, 400);
    // The rule goes to try_rule and never to save_rule, but must pass the same check as one being
    // saved.
    const store::RuleTrial trial = watch.try_rule(rule, kTrialShown);
    Json first = Json::array();
    for (const Json& sig : trial.first) first.push_back(trial_signal(sig));
    h._json({{"ok", true}, {"count", trial.count}, {"signals", first}});
  });
}

void route_watch_inbox(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    std::map<long long, std::string> names;
    for (const store::WatchRule& rule : watch.rules(token)) names[rule.id] = rule.name;
    Json items = Json::array();
    for (const store::WatchMatch& m : watch.inbox(token, kInboxShown)) {
      Json item = m.to_json();
      // A match whose rule is not among the caller's rules gets an empty name, since operator[]
      // adds a blank entry.
      item["rule_name"] = names[m.rule_id];
      items.push_back(std::move(item));
    }
    long long total = 0;
    Json by_rule = unread_json(watch.unread(token), total);
    h._json({{"ok", true}, {"items", items}, {"unread", total}, {"by_rule", by_rule}});
  });
}

void route_watch_inbox_read(Handler& h) {
  with_watch(h, [&](store::WatchStore& watch, const std::string& token) {
    const long long rule = json::integer(h._body(), "rule_id", 0);
    // A missing or zero rule_id is passed as no rule at all, not as rule 0.
    const int changed = watch.mark_read(token, rule ? std::optional(rule) : std::nullopt);
    long long total = 0;
    // Read again after marking, so the total reflects the change; only the sum is used and the
    // per-rule object is dropped.
    unread_json(watch.unread(token), total);
    h._json({{"ok", true}, {"changed", changed}, {"unread", total}});
  });
}

}  // namespace fennix::api
