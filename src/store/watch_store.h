// WatchStore: the watch rules of every token and the outbox of their matches in the store's
// database file. A signal is matched against the enabled rules while it is stored, in the
// transaction that stores it (WatchRecorder, used by the signal writer), and each (rule, signal)
// match is one row that is sent and marked: a signal seen again is never stored again and so
// never matches twice, and a match stored before a crash is still waiting after the restart.
// The owner's matches wait to be sent ("pending", then "sent" or "failed"); a site visitor's
// stay in their inbox ("inbox").
//
// Thread-safety: safe from any thread; each operation opens its own connection, and every
// writer holds Store::lock() for its transaction. Failure: database errors throw exceptions
// derived from std::runtime_error (store/failure.h names their kind).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "store/watch_rule.h"
#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::store {

// One (rule, signal) match with what its message and the inbox show of the signal.
struct WatchMatch {
  long long id = 0;
  long long rule_id = 0;
  std::string signal_id;
  std::string matched_at;  // local "%Y-%m-%d %H:%M:%S"
  std::string state;       // "pending", "sent", "failed" or "inbox"
  int attempts = 0;        // failed sends so far
  std::string error;       // why the last send failed
  std::string sent_at;
  bool read = false;
  std::string title, platform, money_level, url, date;

  Json to_json() const;
};

// What a rule would match in the stored library now.
struct RuleTrial {
  long long count = 0;
  std::vector<Json> first;  // the best-scored matches, as stored
};

// One rule's matches that are due to be sent: how many, and the oldest of them to show.
struct DueMatches {
  WatchRule rule;
  std::vector<WatchMatch> shown;
  long long count = 0;
  int attempts = 0;       // the most failed sends among them
  long long last_id = 0;  // the newest of them
  std::string due_at;     // the time they were due at
};

class WatchStore {
 public:
  explicit WatchStore(Store& store) : store_(store) {}

  // The token's rules, oldest first.
  std::vector<WatchRule> rules(std::string_view token) const;
  std::optional<WatchRule> rule(long long id) const;

  enum class Saved { ok, missing, too_many };
  // Stores a new rule (id 0: it gets its id, feed key and creation time) unless the token has
  // kMaxWatchRules already, or replaces the editable fields of the token's rule `rule.id`.
  // REQUIRES: rule_problem(rule).empty()
  Saved save_rule(WatchRule& rule);
  // Deletes the token's rule and its matches; false when the token has no such rule.
  bool delete_rule(std::string_view token, long long id);

  // How many stored signals the rule matches now, and the `first` best of them; the first-run
  // samples count only while they are listed.
  RuleTrial try_rule(const WatchRule& rule, size_t first) const;

  // The token's newest `limit` matches, newest first.
  std::vector<WatchMatch> inbox(std::string_view token, size_t limit) const;
  // Rule id -> matches not read yet, for the token's rules that have any.
  std::map<long long, long long> unread(std::string_view token) const;
  // Marks the token's matches read, of one rule or of all; the number changed.
  int mark_read(std::string_view token, std::optional<long long> rule_id);
  // The rule's newest `limit` matches, newest first.
  std::vector<WatchMatch> rule_matches(long long rule_id, size_t limit) const;

  // ---- Delivery of the owner's rules ----
  // Per enabled owner rule, its pending matches whose next attempt is due at `now` (local
  // "%Y-%m-%d %H:%M:%S"), the oldest `shown` of them read.
  std::vector<DueMatches> due(std::string_view now, size_t shown) const;
  // The batch went out at `at`: all its matches, not only those shown.
  void mark_sent(const DueMatches& batch, std::string_view at);
  // The batch failed with `error`: tried again at `retry_at`, or, without one, given up.
  void mark_failed(const DueMatches& batch, const std::string& error,
                   const std::optional<std::string>& retry_at);
  // The daily rule's digest round of `day` ("%Y-%m-%d") has run.
  void mark_digested(long long rule_id, std::string_view day);

 private:
  Store& store_;
};

// Records the matches of signals being stored on the writer's connection, inside its
// transaction. It reads the enabled rules once, when constructed.
class WatchRecorder {
 public:
  explicit WatchRecorder(sqlite::Database& db);
  // Matches one signal that was just stored against every rule.
  void record(const Json& sig);

 private:
  struct Rule {
    long long id;
    std::string state;  // of its new matches
    RuleFilter filter;
  };
  std::vector<Rule> rules_;
  std::optional<sqlite::Statement> insert_;
  std::string now_;
};

}  // namespace fennix::store
