/*
 * Keeps watch rules and their matches in the database and drives each match from found to
 * delivered. WatchRecorder tests signals against the enabled rules and stores a match as "pending"
 * for the owner's rules or "inbox" for the others. due gathers the pending matches into one batch
 * per rule, and after a delivery attempt the caller hands that same batch to mark_sent or
 * mark_failed, which update just the matches it covered. WatchStore's writing methods take the
 * store's lock, and those that change several rows together also use a transaction.
 */
#include "store/watch_store.h"

#include <fmt/format.h>

#include "store/connection.h"
#include "store/samples.h"
#include "store/store.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::store {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr size_t kFeedKeyChars = 32;
// Signals read from the full-text index per rule trial at most: the count stays exact below it.
constexpr long long kTrialRows = 20000;

// rule_of reads these columns by position, so a column added, removed or moved here must change
// there as well.
constexpr const char* kRuleColumns =
    "id, token, name, query, sources, min_money, min_score, region, delivery, enabled, feed_key,"
    " created_at, last_sent_at, last_error, digested_on";

WatchRule rule_of(sqlite::Statement& row) {
  WatchRule rule;
  rule.id = row.integer(0);
  rule.token = row.text(1);
  rule.name = row.text(2);
  rule.query = row.text(3);
  // save_rule joins the ids with commas. Empty pieces are skipped so that an empty column reads
  // back as no ids, which means every source, and not as one empty id.
  for (std::string& id : text::split(row.text(4), ","))
    if (!id.empty()) rule.sources.push_back(std::move(id));
  rule.min_money = row.text(5);
  rule.min_score = row.integer(6);
  rule.region = row.text(7);
  rule.delivery = row.text(8);
  rule.enabled = row.integer(9) != 0;
  rule.feed_key = row.text(10);
  rule.created_at = row.text(11);
  rule.last_sent_at = row.text(12);
  rule.last_error = row.text(13);
  rule.digested_on = row.text(14);
  return rule;
}

// The match columns with the signal's fields its message shows, read from its stored record.
constexpr const char* kMatchSelect =
    "SELECT m.id, m.rule_id, m.signal_id, m.matched_at, m.state, m.attempts, m.error,"
    " m.sent_at, m.read, json_extract(s.data, '$.title'), s.platform, s.money_level,"
    " json_extract(s.data, '$.url'), s.date"
    " FROM watch_matches m LEFT JOIN signals s ON s.id = m.signal_id";

// The positions follow kMatchSelect. Its left join keeps a match whose signal is no longer in the
// table; the columns taken from the signal are then null.
WatchMatch match_of(sqlite::Statement& row) {
  WatchMatch m;
  m.id = row.integer(0);
  m.rule_id = row.integer(1);
  m.signal_id = row.text(2);
  m.matched_at = row.text(3);
  m.state = row.text(4);
  m.attempts = static_cast<int>(row.integer(5));
  m.error = row.text(6);
  m.sent_at = row.text(7);
  m.read = row.integer(8) != 0;
  m.title = row.text(9);
  m.platform = row.text(10);
  m.money_level = row.text(11);
  m.url = row.text(12);
  m.date = row.text(13);
  return m;
}

std::vector<WatchMatch> matches_of(sqlite::Statement rows) {
  std::vector<WatchMatch> out;
  while (rows.step()) out.push_back(match_of(rows));
  return out;
}

// Updates the batch's matches: the rule's pending ones that were due when it was read, up to its
// newest, so that a match stored or falling due since waits for the next batch.
void update_batch(sqlite::Database& db, const std::string& set,
                  const std::vector<std::string>& values, const DueMatches& batch) {
  // The text of set goes into the SQL itself, so it holds fixed assignments only, and anything
  // variable, such as an error message, travels in values.
  sqlite::Statement update = db.prepare(fmt::format(
      "UPDATE watch_matches SET {} WHERE rule_id = ? AND state = 'pending' AND id <= ? AND"
      " (next_attempt_at IS NULL OR next_attempt_at <= ?)",
      set));
  // Parameters are numbered from 1, and set must have one "?" per value, since the batch's own
  // three follow directly: with two values, the rule id is parameter 4's neighbour at 3, last_id
  // is 4 and due_at is 5.
  int at = 0;
  for (const std::string& value : values) update.bind(++at, value);
  update.bind(++at, batch.rule.id);
  update.bind(++at, batch.last_id);
  update.bind(++at, batch.due_at);
  update.run();
}

}  // namespace

Json WatchMatch::to_json() const {
  return {{"id", id},
          {"rule_id", rule_id},
          {"signal_id", signal_id},
          {"matched_at", matched_at},
          {"state", state},
          {"error", error},
          {"sent_at", sent_at},
          {"read", read},
          {"title", title},
          {"platform", platform},
          {"money_level", money_level},
          {"url", url}};
}

std::vector<WatchRule> WatchStore::rules(std::string_view token) const {
  sqlite::Database db = connect(store_);
  sqlite::Statement rows = db.prepare(
      fmt::format("SELECT {} FROM watch_rules WHERE token = ? ORDER BY id", kRuleColumns), token);
  std::vector<WatchRule> out;
  while (rows.step()) out.push_back(rule_of(rows));
  return out;
}

// Found by id alone, whichever token the rule belongs to.
std::optional<WatchRule> WatchStore::rule(long long id) const {
  sqlite::Database db = connect(store_);
  sqlite::Statement row =
      db.prepare(fmt::format("SELECT {} FROM watch_rules WHERE id = ?", kRuleColumns), id);
  if (!row.step()) return std::nullopt;
  return rule_of(row);
}

// An id of 0 inserts a new rule and any other id updates that one. After an insert the caller's
// rule carries its new id, feed key and creation time.
WatchStore::Saved WatchStore::save_rule(WatchRule& rule) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  sqlite::Transaction tx(db);
  const std::string sources = text::join(rule.sources, ",");
  if (rule.id) {
    // Only the fields a user edits are written, so the feed key and the delivery history survive
    // an edit. The token in the condition makes another owner's rule count as missing.
    const int changed = db.run(
        "UPDATE watch_rules SET name = ?, query = ?, sources = ?, min_money = ?, min_score = ?,"
        " region = ?, delivery = ?, enabled = ? WHERE id = ? AND token = ?",
        rule.name, rule.query, sources, rule.min_money, rule.min_score, rule.region, rule.delivery,
        rule.enabled ? 1 : 0, rule.id, rule.token);
    if (!changed) return Saved::missing;
  } else {
    // Counted under the same lock and transaction as the insert, so two saves through this store
    // cannot both take the last place: with 49 rules stored the insert goes ahead, with 50 it is
    // refused.
    if (db.scalar("SELECT COUNT(*) FROM watch_rules WHERE token = ?", rule.token) >=
        static_cast<long long>(kMaxWatchRules))
      return Saved::too_many;
    rule.feed_key = hash::random_hex(kFeedKeyChars);
    rule.created_at = now();
    db.run(
        "INSERT INTO watch_rules (token, name, query, sources, min_money, min_score, region,"
        " delivery, enabled, feed_key, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rule.token, rule.name, rule.query, sources, rule.min_money, rule.min_score, rule.region,
        rule.delivery, rule.enabled ? 1 : 0, rule.feed_key, rule.created_at);
    rule.id = db.last_insert_rowid();
  }
  tx.commit();
  return Saved::ok;
}

bool WatchStore::delete_rule(std::string_view token, long long id) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  sqlite::Transaction tx(db);
  // This condition settles that the rule belongs to the token, which is why the matches can then
  // be deleted by rule id alone. The transaction keeps a rule from vanishing while its matches
  // stay.
  if (!db.run("DELETE FROM watch_rules WHERE id = ? AND token = ?", id, token)) return false;
  db.run("DELETE FROM watch_matches WHERE rule_id = ?", id);
  tx.commit();
  return true;
}

// Counts every signal read that the rule admits but keeps only the best-scored `first` of them, so
// 0 gives a bare count. A rule without a usable query returns an empty trial before the database
// is opened.
RuleTrial WatchStore::try_rule(const WatchRule& rule, size_t first) const {
  RuleTrial out;
  const RuleFilter filter(rule);
  if (!filter.query()) return out;
  sqlite::Database db = connect(store_);
  // The index narrows the library to the signals holding the words; the rule decides on them.
  // PostgreSQL has no FTS5: there the rule reads the best-scored signals itself.
  sqlite::Statement rows =
      db.is_postgresql()
          ? db.prepare(fmt::format("SELECT data FROM signals WHERE 1 = 1{} ORDER BY signal_score"
                                   " DESC, date DESC LIMIT ?",
                                   sample_clause(db)),
                       kTrialRows)
          : db.prepare(fmt::format("SELECT data FROM signals WHERE rowid IN (SELECT rowid FROM"
                                   " signals_fts WHERE signals_fts MATCH ? LIMIT ?){} ORDER BY"
                                   " signal_score DESC, date DESC",
                                   sample_clause(db)),
                       signal_query::to_fts5(*filter.query()), kTrialRows);
  while (rows.step()) {
    // A stored record that does not parse is passed over and not counted.
    std::optional<Json> sig = json::parse(rows.text_view(0));
    if (!sig || !filter.admits(*sig)) continue;
    ++out.count;
    if (out.first.size() < first) out.first.push_back(std::move(*sig));
  }
  return out;
}

std::vector<WatchMatch> WatchStore::inbox(std::string_view token, size_t limit) const {
  sqlite::Database db = connect(store_);
  return matches_of(
      db.prepare(fmt::format("{} WHERE m.rule_id IN (SELECT id FROM watch_rules WHERE token = ?)"
                             " ORDER BY m.id DESC LIMIT ?",
                             kMatchSelect),
                 token, static_cast<long long>(limit)));
}

// A rule with nothing unread has no entry in the map, rather than a 0.
std::map<long long, long long> WatchStore::unread(std::string_view token) const {
  sqlite::Database db = connect(store_);
  sqlite::Statement rows = db.prepare(
      "SELECT rule_id, COUNT(*) FROM watch_matches WHERE read = 0 AND rule_id IN"
      " (SELECT id FROM watch_rules WHERE token = ?) GROUP BY rule_id",
      token);
  std::map<long long, long long> out;
  while (rows.step()) out[rows.integer(0)] = rows.integer(1);
  return out;
}

// Returns how many matches were newly marked: those already read are excluded by the condition, so
// a second call straight after gives 0.
int WatchStore::mark_read(std::string_view token, std::optional<long long> rule_id) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  const std::string rules = "SELECT id FROM watch_rules WHERE token = ?";
  // The rule must be the one asked for and also belong to the token; another token's rule id
  // changes nothing.
  if (rule_id)
    return db.run(fmt::format("UPDATE watch_matches SET read = 1 WHERE read = 0 AND rule_id = ?"
                              " AND rule_id IN ({})",
                              rules),
                  *rule_id, token);
  return db.run(
      fmt::format("UPDATE watch_matches SET read = 1 WHERE read = 0 AND rule_id IN ({})", rules),
      token);
}

std::vector<WatchMatch> WatchStore::rule_matches(long long rule_id, size_t limit) const {
  sqlite::Database db = connect(store_);
  return matches_of(
      db.prepare(fmt::format("{} WHERE m.rule_id = ? ORDER BY m.id DESC LIMIT ?", kMatchSelect),
                 rule_id, static_cast<long long>(limit)));
}

std::vector<DueMatches> WatchStore::due(std::string_view now, size_t shown) const {
  // Says the same as the condition in update_batch, apart from the upper id; the two must change
  // together, or a batch would mark matches it never counted. The times are compared as text, so
  // now must have the format next_attempt_at is stored in.
  constexpr const char* kDue =
      "m.rule_id = ? AND m.state = 'pending' AND (m.next_attempt_at IS NULL OR"
      " m.next_attempt_at <= ?)";
  sqlite::Database db = connect(store_);
  // Takes the owner's enabled rules only. Matches of a disabled rule stay pending and come up once
  // it is enabled again.
  sqlite::Statement rules = db.prepare(
      fmt::format("SELECT {} FROM watch_rules WHERE token = ? AND enabled = 1 AND id IN"
                  " (SELECT rule_id FROM watch_matches WHERE state = 'pending') ORDER BY id",
                  kRuleColumns),
      kOwnerToken);
  std::vector<DueMatches> out;
  while (rules.step()) {
    DueMatches batch;
    batch.rule = rule_of(rules);
    // Kept in the batch so that the later update selects by the time of this reading, not by the
    // time the delivery ended.
    batch.due_at = now;
    sqlite::Statement totals = db.prepare(
        fmt::format("SELECT COUNT(*), MAX(m.id), MAX(m.attempts) FROM watch_matches m WHERE {}",
                    kDue),
        batch.rule.id, now);
    totals.step();
    batch.count = totals.integer(0);
    // The outer query lets in a rule whose pending matches all wait for a later retry; it has
    // nothing due yet.
    if (!batch.count) continue;
    // With 12 matches due and 5 shown, count is 12 and last_id is the newest of all 12, so marking
    // the batch covers the 7 that are not listed too.
    batch.last_id = totals.integer(1);
    // The highest attempt count among the due matches stands for the whole batch, even when newer
    // matches in it have not been tried.
    batch.attempts = static_cast<int>(totals.integer(2));
    batch.shown =
        matches_of(db.prepare(fmt::format("{} WHERE {} ORDER BY m.id LIMIT ?", kMatchSelect, kDue),
                              batch.rule.id, now, static_cast<long long>(shown)));
    out.push_back(std::move(batch));
  }
  return out;
}

void WatchStore::mark_sent(const DueMatches& batch, std::string_view at) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  sqlite::Transaction tx(db);
  // Leaving "pending" is what keeps due from returning these matches again. The rule's
  // last_sent_at changes in the same transaction, so the two never disagree.
  update_batch(db, "state = 'sent', sent_at = ?, error = ''", {std::string(at)}, batch);
  db.run("UPDATE watch_rules SET last_sent_at = ?, last_error = '' WHERE id = ?", at,
         batch.rule.id);
  tx.commit();
}

void WatchStore::mark_failed(const DueMatches& batch, const std::string& error,
                             const std::optional<std::string>& retry_at) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  sqlite::Transaction tx(db);
  // With a retry time the matches stay pending and due skips them until then. Without one they
  // become "failed", which due does not select, so they are not tried again.
  if (retry_at)
    update_batch(db, "attempts = attempts + 1, error = ?, next_attempt_at = ?", {error, *retry_at},
                 batch);
  else
    update_batch(db, "attempts = attempts + 1, error = ?, state = 'failed'", {error}, batch);
  db.run("UPDATE watch_rules SET last_error = ? WHERE id = ?", error, batch.rule.id);
  tx.commit();
}

void WatchStore::mark_digested(long long rule_id, std::string_view day) {
  Guard guard(store_.lock());
  sqlite::Database db = connect(store_);
  db.run("UPDATE watch_rules SET digested_on = ? WHERE id = ?", day, rule_id);
}

// The rules are read once, here, and their queries parsed once; a rule saved or edited later is
// not seen by this recorder.
WatchRecorder::WatchRecorder(sqlite::Database& db) {
  sqlite::Statement rows =
      db.prepare(fmt::format("SELECT {} FROM watch_rules WHERE enabled = 1", kRuleColumns));
  while (rows.step()) {
    WatchRule rule = rule_of(rows);
    // "pending" puts the match in the path of due; "inbox" leaves it to be read on the site.
    rules_.push_back({rule.id, rule.token == kOwnerToken ? "pending" : "inbox", RuleFilter(rule)});
  }
  // insert_ stays unset here, which is why record returns early on an empty rule list before it
  // uses the statement.
  if (rules_.empty()) return;
  insert_ = db.prepare(
      "INSERT OR IGNORE INTO watch_matches (rule_id, signal_id, matched_at, state)"
      " VALUES (?, ?, ?, ?)");
  // One time for the whole recorder, so all its matches carry the same matched_at.
  now_ = now();
}

void WatchRecorder::record(const Json& sig) {
  if (rules_.empty()) return;
  // Built once per signal and shared by all rules, as the texts do not depend on the rule.
  const signal_query::Document text = match_text(sig);
  for (const Rule& rule : rules_) {
    if (!rule.filter.admits(sig, text)) continue;
    // The one prepared statement serves every match, so it is reset before new values are bound.
    insert_->reset();
    insert_->bind_all(rule.id, json::str(sig, "id"), now_, rule.state);
    insert_->run();
  }
}

}  // namespace fennix::store
