// Store: the data layer on the one SQLite file fennix.db. It creates and migrates the schema in
// place when constructed, keeps the settings with their defaults, stores Signals and
// opportunity cards whole as JSON (promoting a few fields to columns), and holds scans,
// reports, experiments and the small site tables. Secrets are kept protected (store/secure.h).
//
// Every SQL statement of the program is written in src/store/, and nothing outside it sees a
// SQLite type: callers go through the operations below (and the store-side classes beside
// Store, such as store::AccountStore), so that the engine under them can change.
//
// Thread-safety: one Store is shared by every thread. Each operation opens its own connection
// (busy time-out 30 s, write-ahead log so readers never wait for a writer); every writer holds
// the store's re-entrant lock for its whole transaction, readers take no lock.
// Signal, opportunity, scan, scan history, report and settings operations let database errors
// reach the caller as exceptions derived from std::runtime_error, whose kind store::failure_of
// (store/failure.h) names; the site-table operations swallow them as each one says.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/dated_signal.h"
#include "store/failure.h"
#include "store/listed_signal.h"
#include "store/signal_search.h"
#include "util/json.h"

namespace fennix {
namespace sqlite {
class Database;
}
namespace store {

// Every setting key with its default; only these keys are ever written as settings.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 37> DEFAULT_SETTINGS{{
    {"llm_base", ""},
    {"llm_key", ""},
    {"llm_model", ""},
    {"scan_limit", "40"},
    {"scan_keywords", ""},
    {"last_scan", ""},
    {"scan_cursor", ""},
    {"scan_round", "0"},
    {"brand_name", "Tolvane"},
    {"brand_slogan", "从抱怨里看见机会"},
    {"brand_logo", "✦"},
    {"theme", "dark"},
    {"accent", "#38d6de"},
    {"fennix_template", "general"},
    {"report_signature", "Tolvane"},
    {"auto_report", "1"},
    {"external_report", "0"},
    {"lan_enabled", "0"},
    {"lan_token", ""},
    {"onboarding_done", "0"},
    {"tos_accepted", "0"},
    {"update_url", ""},
    {"interests", ""},
    {"intel_extra", ""},
    {"auto_scan", "1"},
    {"notify_webhook", ""},
    {"notify_email_to", ""},
    {"smtp_host", ""},
    {"smtp_port", "465"},
    {"smtp_user", ""},
    {"smtp_password", ""},
    {"smtp_from", ""},
    {"smtp_ssl", "1"},
    {"watch_digest_hour", "9"},
    {"ai_intel_cache", ""},
    {"show_samples", "0"},
    {"first_screen_signals", "300"},
}};

// Settings that are stored protected.
inline constexpr std::array<std::string_view, 3> PROTECTED_SETTINGS{"llm_key", "smtp_password",
                                                                    "notify_webhook"};

// Current local time as "%Y-%m-%d %H:%M:%S" (from the process clock).
std::string now();

// True when `location` is a PostgreSQL URL (postgresql://user:password@host:port/dbname) rather
// than the path of a database file.
bool is_database_url(std::string_view location);
// The location as it may be shown or logged: a URL's password is replaced by "***".
std::string shown_location(std::string_view location);

}  // namespace store

// One health probe of an outside dependency.
struct HealthProbe {
  std::string id;  // the dependency: a source id, "search_bing", "model", "notify", ...
  std::string state;
  std::string detail;
  long long latency_ms = 0;
  long long items = 0;
  std::string checked_at;  // local "%Y-%m-%d %H:%M:%S"
  // "probe" for a health check's own request, "scan" for what a scan met collecting the source.
  std::string origin = "probe";
};
inline constexpr int kHealthKept = 30;
// Seconds after which a stored scan status no longer counts as its writer's current one.
inline constexpr long long kScanStatusFreshSeconds = 60;

// How many of a source's latest scan durations its expected duration is averaged over.
inline constexpr int kDurationsAveraged = 5;
// The best signals that the assistant, the AI pack, hot topics, intel and card generation read
// of the library: all of a library of the first year, its best part beyond.
inline constexpr size_t kBestSignalsRead = 2000;
// Messages of one visitor's conversation with the assistant that are kept.
inline constexpr int kChatKept = 100;

// One saved list of cards: what the radar listed until something replaced it.
struct CardDeck {
  long long id = 0;
  std::string created_at;  // local "%Y-%m-%d %H:%M:%S"
  std::string made_by;     // what made the list, in the user's words
  std::vector<std::string> card_ids;
};

// What the daily conclusion last saw of one card's gap between markets.
struct CardGapState {
  std::string gap;         // "intl_only", "cn_only", "both" or "thin"
  std::string previous;    // the state before the day it changed; "" for a card first seen then
  std::string changed_on;  // "%Y-%m-%d": the day `gap` was first seen
};

// Filters of Store::signals; an empty field does not filter.
struct SignalFilter {
  std::string source;
  std::string status;
  std::string money;  // money_level
  std::string scan_id;
};

// What a page of the listed library is narrowed to; an empty field does not narrow. Unlike
// SignalFilter, the library is listed first (one signal per post) and then narrowed.
struct SignalQuery {
  std::string source;
  std::string region;
  std::string money;   // money_level; "none" for signals without one
  std::string status;  // "new" also matches signals without a status
  // Words separated by spaces; a signal matches when its title, quote, quote_zh, platform and
  // pain_zh together contain every one, letter case aside.
  std::string words;
  bool without_scan = false;  // only signals no scan stored (the first-run sample)
};

// One page of the listed library and the number of signals on all its pages.
struct SignalPage {
  SignalList signals;
  size_t total = 0;
};

namespace store {
struct LibraryIndex;
}

class Store {
 public:
  // Opens fennix.db at `db_path` (parent folder created), or the PostgreSQL database a
  // postgresql:// URL names, creating missing tables and indexes, adding missing columns and
  // rewriting old brand settings. Throws when the database cannot be opened or the schema
  // cannot be created, and std::runtime_error with the Chinese message that says so when the
  // database was made by a newer version of the program.
  explicit Store(std::string db_path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The file or URL the store is on; a URL may hold a password, so never show this one.
  const std::string& path() const { return path_; }
  // The same as it may be shown or logged.
  std::string shown_path() const;
  bool on_postgresql() const;
  // Held by every writer of the store for its whole transaction; a caller that reads and then
  // writes may hold it across both. (On PostgreSQL every write transaction of every process
  // also waits for the others.)
  std::recursive_mutex& lock() const { return lock_; }

  // Whether this process does the database's background work (the refresh loop, scans,
  // backups): always on SQLite, whose folder one program owns; on PostgreSQL, which several site
  // processes may share, the one process that holds the database's leader lock, until it stops
  // or loses its connection and another takes the lock. Never throws.
  bool leads_background_work() const;
  // Counts one request of `client` in `bucket` within the current fixed window of
  // `window_seconds`, for every process on this database, and answers the window's count so
  // far, this one included; nullopt when the database could not be reached. Now and then drops
  // the counts of windows that have ended. Never throws.
  std::optional<int> count_request(const std::string& client, const std::string& bucket,
                                   int window_seconds);

  // ---- Settings ----
  // Every default key, overlaid by every stored row except `meta`; protected values in plain.
  Json get_settings() const;
  // Stores the text form of each value whose key is a setting key; other keys are skipped.
  // Strings are stored as they are, true/false as "1"/"0", null as "", numbers and other
  // values as their JSON text.
  void set_settings(const Json& values);
  // The first-run meta object (an empty object when missing or not JSON) while the library holds
  // only the samples; once it holds the user's own data, only `date`, own_data_date().
  Json meta() const;

  // ---- Application start ----
  // Creates focus_items, feedback, events, user_llm, scan_history, scan_status and
  // source_health; errors are ignored.
  void create_app_tables();
  // Marks "interrupted" every scan still "running" that started more than 6 hours ago, or
  // every one when `owner_of_all_scans` (the caller knows no other process scans this
  // database, so a running row was left by a process that died); errors are ignored.
  void mark_stale_scans(bool owner_of_all_scans = false);

  // ---- Signals ----
  // Inserts each record with an `id` unless a row with its id or duplicate key exists (first
  // seen wins); the number of rows added. An empty scan id is stored as none.
  int add_signals(const Json& signals, std::string_view scan_id = {});
  // Best score first, moderated titles left out, one signal per post: per link, and per link
  // and quote for addresses that stand for many posts. The first-run samples are left out while
  // samples_hidden().
  SignalList listed_signals(const SignalFilter& filter = {}) const;
  // The same list as records.
  Json signals(const SignalFilter& filter = {}) const;
  // The signals `offset` to `offset + limit` of the listed library narrowed by `query`, in
  // listing order, and how many there are in all. Costs a walk over a compact index of the
  // library, kept while no signal is added, plus a read of the page's rows; words make it read
  // the records the other fields admit.
  SignalPage signal_page(const SignalQuery& query, size_t offset, size_t limit) const;
  // Calls `each` with the listed library narrowed by `query`, `batch` signals at a time in
  // listing order, so that a reader of the whole library holds one batch. The signals added
  // meanwhile are not among them.
  void each_signal_batch(const SignalQuery& query, size_t batch,
                         const std::function<void(const SignalList&)>& each) const;
  // The records of the first `limit` signals of the listed library narrowed by `query`, in
  // listing order: what a reader that matches words against the library reads of it, so that
  // its cost stays bounded whatever the library holds (kBestSignalsRead).
  Json best_signals(const SignalQuery& query, size_t limit) const;
  // Counts over the listed library narrowed by the query's source, region, money and
  // without_scan: `total`, `high_confidence`, `paying_signals`, `by_source`, `by_region` and
  // `by_money`.
  Json signal_counts(const SignalQuery& query) const;
  Json signals_by_scan(std::string_view scan_id) const;
  // One signal as `signals` lists it, or nothing when there is none (or it is moderated).
  std::optional<Json> listed_signal(std::string_view signal_id) const;
  bool update_signal_status(std::string_view signal_id, std::string_view status);
  // The same for many signals in one transaction; how many rows changed.
  size_t update_signal_statuses(const std::vector<std::string>& signal_ids,
                                std::string_view status);
  // The page of signals the search asks for, with the size and counts of its whole result.
  SearchPage search_signals(const SignalSearch& search) const;
  // Calls `each` with every stored signal dated `since` ("%Y-%m-%d") or later, or dated in a
  // form other than "%Y-%m-%d" (a feed's own date text; "" and "unknown" left out), in no
  // particular order. The record passed is reused between calls.
  void each_dated_signal(std::string_view since,
                         const std::function<void(const DatedSignal&)>& each) const;
  // Changes with every write to the signals, the cards, their decks, experiments and leads, and
  // when the samples are shown or hidden, so that a result computed from the library and the
  // radar's cards may be kept while it holds. One row read: a counter the database keeps by
  // triggers, so writers of every process sharing the file move it.
  std::string library_version() const;

  // ---- The first-run samples ----
  // The seeded signals and cards carry `sample` true. They step aside once the library holds a
  // signal of the user's own (from a scan, a capture or an import), unless the setting
  // `show_samples` is "1"; nothing is deleted.
  bool samples_hidden() const;
  // Whether the library holds a signal of the user's own.
  bool has_own_data() const;
  // The date ("%Y-%m-%d") the newest signal of the user's own was stored, or "" when there is
  // none.
  std::string own_data_date() const;

  // ---- Opportunity cards ----
  // Every stored card, whatever list it belongs to.
  Json opportunities() const;
  // The cards the radar lists: those of the current deck, or before any deck the live cards
  // when there are some, else every card; plus, marked `kept`, every other card the user has
  // worked on (status, notes, an experiment, evidence linked or starred, a lead) and not given
  // up. Samples are left out while hidden, unless kept. A card with leads not yet seen carries
  // their number as `unread_leads`; one with leads or counted experiment results carries its
  // `first_party` evidence as it stands now (analysis/first_party.h). In store order.
  Json listed_cards() const;
  // How many cards listed_cards() gives, without reading their evidence.
  size_t listed_card_count() const;
  // The stored card with this id, with its status, notes and time as opportunities() gives
  // them and its `first_party` evidence as listed_cards() does; nothing when no card has the id
  // or its stored text is not an object.
  std::optional<Json> opportunity(std::string_view id) const;
  // Replaces each card with an `id` whole; the number written.
  int upsert_opportunities(const Json& rows);
  // Stores `cards` and makes them the current deck in one transaction, so readers see the old
  // list or the new one; the list shown before stays as a deck of its own (the first time, the
  // list of the first start is saved as one), and no card is deleted. Each card's id is
  // `id_prefix` + its own number shifted past the highest number any card, experiment, landing
  // page or lead already uses with that prefix (gaps between the cards' numbers kept), so
  // nothing recorded for an earlier card attaches to a new one. The cards as stored, with their
  // final ids.
  Json replace_live_opportunities(Json cards, std::string_view id_prefix, std::string_view made_by);
  // The saved decks, newest (the current one) first.
  std::vector<CardDeck> decks(int limit = 30) const;
  // Makes deck `deck_id` current again by saving its cards as the newest deck; false when there
  // is no such deck.
  bool restore_deck(long long deck_id);
  // False when the card does not exist.
  bool update_opportunity(std::string_view opp_id,
                          const std::optional<std::string>& status = std::nullopt,
                          const std::optional<std::string>& notes = std::nullopt);
  // `ok` true with `opp_id` and `evidence_count`, or `ok` false with the Chinese `error`.
  Json link_signal_to_opportunity(std::string_view opp_id, const Json& evidence);
  // Adds each item of the `evidence` list whose signal the card does not hold yet, in one
  // transaction: `ok` true with `opp_id`, `evidence_count`, `added` and `already_linked` (the
  // items passed over), or `ok` false with the Chinese `error`.
  Json link_signals_to_opportunity(std::string_view opp_id, const Json& evidence);

  // ---- Experiments ----
  // Keyed by card id.
  Json experiments() const;
  // Merges the payload into the stored experiment; `ok` true and `opp_id`. A change of
  // `replies` or `prepays` is also kept with its time, as the card's dated evidence.
  // Throws std::invalid_argument when `replies` or `prepays` is not a number.
  Json save_experiment(std::string_view opp_id, const Json& payload);

  // ---- Gaps between markets (table created when missing; database errors reach the caller) ----
  // Card id → the gap state remembered for it.
  std::map<std::string, CardGapState> card_gap_states() const;
  // Writes each card's state in one transaction; the rows of other cards stay.
  void save_card_gap_states(const std::map<std::string, CardGapState>& states);

  // ---- Scans and reports ----
  // Also sets the setting `last_scan` to now.
  void add_scan(std::string_view scan_id, const std::vector<std::string>& sources,
                std::string_view mode = "auto", std::string_view keywords = "");
  void finish_scan(std::string_view scan_id, int added, const std::vector<std::string>& errors,
                   std::string_view summary = "");
  // Newest first.
  Json scans(int limit = 10) const;
  long long scan_count() const;
  // The newest scan, or null.
  Json latest_scan() const;
  // Whether any scan has run to its end (the library holds more than the sample data).
  bool has_finished_scan() const;
  void add_report(std::string_view name, std::string_view path);
  Json reports(int limit = 20) const;

  // ---- Scan status shared by the site processes of one database ----
  // Writes process `process`'s scan status (as ScanManager::status() gives it), stamped now,
  // and drops rows no process has written for a day.
  void save_scan_status(std::string_view process, const Json& status);
  // The newest stored status with `process` and `fresh` (its writer wrote it within
  // kScanStatusFreshSeconds; a silent writer has most likely died), or null when none is stored.
  Json latest_scan_status() const;

  // ---- Scan history (per visitor token; the table is made by create_app_tables) ----
  // In one transaction, appends one row for `token` with `signals` stored as its JSON text and
  // created_at now, then deletes the token's rows older than its newest `kept`.
  // REQUIRES: kept >= 0.
  void add_scan_history(std::string_view token, std::string_view scan_id, std::string_view summary,
                        const Json& signals, std::string_view window_desc, int kept);
  // The token's newest `limit` rows, newest first: id, scan_id, summary, signals (the stored
  // list; text that is not a JSON list reads as an empty one), window_desc, created_at.
  Json scan_history(std::string_view token, int limit) const;

  // A consistent copy of the whole database into the file at `path` (replaced when present),
  // taken with SQLite's online backup while other connections go on writing.
  void backup_to(const std::string& path) const;

  // Counts over the signals as they are listed (samples left out while hidden, but repeats of a
  // post counted): `signals`, `high_confidence`, `paying_signals`, `samples` (the samples among
  // them), `by_source`, `by_money`; and `opportunities`, the number of listed cards.
  // The signals' counts are kept with the library index.
  Json stats() const;

  // ---- First run ----
  // Fills an empty signals table from signals.json, opportunities.json and meta.json in
  // `seed_dir` and writes the default settings; true when it seeded. Throws when a seed file
  // is not valid JSON.
  bool seed_if_empty(const std::string& seed_dir);

  // ---- Usage tracking ----
  // Database errors reach the caller.
  // Appends one event, `event` cut to 40 and `title` to 160 characters.
  void add_event(std::string_view token, std::string_view event, std::string_view title = "");
  // Event name → number of rows, most frequent first.
  Json event_counts() const;
  // {d: date, n: rows} for the `days` latest days that have events, newest first.
  Json events_by_day(int days = 7) const;
  // The developer statistics of the site over every event: counts, by_day, funnel, recent,
  // daily, tokens, returning, variants and sources.
  Json usage_statistics() const;
  void add_feedback(std::string_view token, std::string_view title, std::string_view url,
                    std::string_view vote);
  // Every vote as {title, url, vote}, oldest first.
  Json feedback_votes() const;
  // Adds the item with count 1, or, when the token already has (type, title), counts it once
  // more and makes it the newest.
  void add_focus_item(std::string_view token, std::string_view type, std::string_view title,
                      std::string_view url);
  // The token's items {type, title, url, count, created_at}, newest first.
  Json focus_items(std::string_view token, int limit = 30) const;

  // ---- Assistant conversations (database errors reach the caller) ----
  // Appends one message of the visitor's conversation, its text protected, and keeps their
  // newest kChatKept messages.
  void add_chat_message(std::string_view token, std::string_view role, std::string_view content,
                        const Json& sources);
  // The visitor's kept messages {role, content, sources, created_at}, oldest first.
  Json chat_history(std::string_view token) const;
  // Forgets the visitor's conversation; the number of messages removed.
  int clear_chat_history(std::string_view token);

  // ---- Source health ----
  // Records one probe of the dependency `probe.id` and keeps its newest kHealthKept rows.
  void add_health_probe(const HealthProbe& probe);
  // Dependency id -> {state, detail, latency_ms, items, checked_at, origin} of its newest probe,
  // plus `last_ok_at` (of its newest `ok` probe kept, else ""), `probed_at` (of its newest probe
  // of origin "probe", else "") and `history` (the states of the kept probes, newest first).
  Json source_health() const;
  // Source id -> the mean seconds of its latest kDurationsAveraged scan rows; a source that no
  // scan has collected yet is absent.
  std::map<std::string, double> scan_durations() const;

  // ---- Site tables ----
  bool add_landing_lead(std::string_view opp_id, std::string_view opp_name,
                        std::string_view contact, std::string_view need, std::string_view vote,
                        std::string_view ip = "");
  // Newest first, of every card or only of `opp_id`; limit clamped to 1..500.
  Json landing_leads(int limit = 100, std::string_view opp_id = {}) const;
  int unread_landing_leads() const;
  // With ids, only the all-digit ones are used (none left gives 0); without, every unseen lead.
  // The number of leads changed; database errors reach the caller.
  int mark_landing_leads_seen(const std::optional<std::vector<std::string>>& ids = std::nullopt);
  // The number of leads deleted (0 when there is no such lead); database errors reach the
  // caller.
  int delete_landing_lead(long long lead_id);
  void save_landing_pages(const Json& cards);
  std::optional<Json> landing_page(std::string_view opp_id) const;
  // Keeps the newest 2000 intents.
  bool add_chat_intent(std::string_view question, long long score, std::string_view level,
                       std::string_view labels, std::string_view source = "site");
  // Newest first; limit clamped to 1..300.
  Json chat_intents(int limit = 50) const;
  // `total`, `hot`, `avg_score` and `days` over the intents of the last max(1, days) days.
  Json chat_intent_stats(int days = 30) const;
  // `provider` and `api_key`, both empty when the visitor has none.
  Json get_search_config(std::string_view token) const;
  void save_search_config(std::string_view token, std::string_view provider,
                          std::string_view api_key);
  // A visitor's own model: `base`, `model`, `key` (plain); an empty object when there is no
  // row or on any error.
  Json get_user_llm(std::string_view token) const;
  // Inserts or replaces the visitor's row, the key protected.
  void save_user_llm(std::string_view token, std::string_view base, std::string_view model,
                     std::string_view key);
  void audit(std::string_view actor, std::string_view action, std::string_view target = "",
             std::string_view detail = "", std::string_view ip = "");
  // Newest first; limit clamped to 1..200.
  Json audit_log(int limit = 50) const;

  // ---- Public site lists (tables created when missing; database errors reach the caller) ----
  // The visitor's watch words, newest first.
  std::vector<std::string> watch_words(std::string_view token) const;
  void add_watch_word(std::string_view token, std::string_view word);
  void remove_watch_word(std::string_view token, std::string_view word);
  void add_roadmap_vote(std::string_view item);
  // Vote key -> number of votes; keys without votes are absent.
  Json roadmap_counts() const;
  void add_validation_log(std::string_view keyword, std::string_view result, long long cost,
                          std::string_view summary, std::string_view contact,
                          std::string_view status);
  // The approved logs, newest first, without the contact.
  Json approved_validation_logs(int limit = 20) const;
  // False when the address is on the list already.
  bool add_to_waitlist(std::string_view email);

 private:
  // A new connection as store::connect (store/connection.h) opens it; let it go when done.
  sqlite::Database connect() const;
  // The index of the library as it stands now: the signals added since it was built are merged
  // in; it is built anew when the samples are shown or hidden.
  std::shared_ptr<const store::LibraryIndex> library_index() const;

  std::string path_;
  mutable std::recursive_mutex lock_;
  // The sample mark was added to a library that already held rows; seed_if_empty marks them.
  bool old_samples_unmarked_ = false;
  // Held while the index is checked or built, so that callers arriving together build it once.
  mutable std::mutex index_lock_;
  mutable std::shared_ptr<const store::LibraryIndex> index_;
  mutable long long index_highest_ = 0;  // the highest row id of a signal it holds
  mutable bool index_hidden_ = false;    // whether the samples were hidden when it was built
  // The connection that holds the leader lock while this process leads (PostgreSQL).
  mutable std::mutex leader_mutex_;
  mutable std::unique_ptr<sqlite::Database> leader_;
  // The start of the newest window whose ended predecessors count_request dropped.
  std::atomic<long long> request_counts_swept_{0};
};

}  // namespace fennix
