// The one application object of a running process: the folders of the data directory, the
// store, the owner key and the facts about the running server. Every request handler reaches
// the rest of the system through it. Shared by all threads; its only lock guards the AI news
// brief rebuild.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ai/llm.h"
#include "app/owner_sessions.h"
#include "services/backup.h"
#include "store/listed_signal.h"
#include "store/store.h"
#include "util/json.h"
#include "util/model_fn.h"

namespace fennix {

class Store;
class ScanManager;
class PriceLookup;
struct ScanHooks;

namespace services {
class BackgroundServices;
class LocalModel;
class SourceHealth;
}  // namespace services

// The desktop's ports: the first free one of these is taken.
inline constexpr int kFirstPort = 17420;
inline constexpr int kLastPort = 17479;

// The first-screen payload. The signals, by far its largest part, stay the JSON text the store
// listed; every other field is a record.
struct FirstScreen {
  Json fields;  // in payload order; `signals` holds null and marks where the list goes
  SignalList signals;

  std::string dump() const;
};

// The length of the phone access code: 128 bits, beyond guessing at any request rate.
inline constexpr size_t kLanCodeChars = 32;

class FennixApp {
 public:
  // Creates the data folders, opens (and migrates) the database and seeds an empty one.
  // Throws when the store cannot be opened or seeding fails.
  FennixApp(std::filesystem::path data_dir, std::filesystem::path static_dir,
            std::filesystem::path seed_dir, bool site_mode = false,
            std::optional<std::filesystem::path> site_dir = std::nullopt);
  ~FennixApp();

  std::filesystem::path data_dir;
  std::filesystem::path static_dir;
  std::filesystem::path seed_dir;
  bool site_mode = false;
  std::filesystem::path site_dir;
  std::filesystem::path report_dir;
  std::filesystem::path backup_dir;
  std::filesystem::path export_dir;
  std::filesystem::path daily_path;
  std::unique_ptr<Store> store;
  bool seeded = false;
  std::unique_ptr<ScanManager> scan;  // declared after the store: it is destroyed first
  std::string owner_key;
  // The site's public address from FENNIX_SITE_URL ("https://example.com"), empty when unset;
  // crawler files and links name it instead of the request's host.
  std::string site_address;
  OwnerSessions owner_sessions;         // the browsers that opened the owner preview
  std::unique_ptr<PriceLookup> prices;  // the price leads of cards, kept for six hours
  // The language model for background work and routes: `llm::generate` with the configuration
  // in force on the calling thread.
  ModelFn model;
  std::unique_ptr<services::LocalModel> local_model;
  std::unique_ptr<services::SourceHealth> health;  // which outside services answer, and how

  // The daily work that routes and the assistant read, and how an alert is raised; each stays
  // empty (and is skipped) until the module that provides it is wired in.
  // Today's conclusion, not forced to rebuild. The assistant and the focus report build it with
  // daily_analysis.json like the 今日 screen does: one file is the memory of the last result,
  // so the rotation counts each build once and every screen shows the same first direction.
  std::function<Json()> daily_conclusion;
  std::function<std::string(const Json&)> daily_markdown;  // that result as Markdown
  std::function<Json()> hot_brief;                         // `cn` and `intl` lists of hot items
  std::function<void(const std::string& title, const std::string& body)> notify;

  // Set by the server start.
  bool packaged = false;  // an installed program (not a run from the source checkout)
  // Answers first, then stops serving; empty until a server serves the application.
  std::function<void()> shutdown_later;
  std::atomic<int> port{0};
  std::atomic<bool> lan_bound{false};

  // The folders a backup reads and writes.
  backup::Folders backup_folders() const {
    return {data_dir, report_dir, export_dir, backup_dir, llm::config_path()};
  }

  // One setting's current value (the default when none is stored).
  std::string setting(const std::string& key) const;

  // The resolved path of `name` inside site_dir when the resolved site folder is a proper
  // ancestor of it and it exists.
  std::optional<std::filesystem::path> site_file(std::string_view name) const;

  Json lan_info() const;
  // Turns phone access on or off for the next start; turning it on makes the access code
  // (kLanCodeChars random hex characters) when there is none yet. The code is kept when turning
  // it off.
  // Answers lan_info() afterwards.
  Json set_lan_enabled(bool enabled);

  // The first-screen payload of the interface: of the library narrowed to `shown`, the first
  // `first_screen_signals` signals (setting), their number in all and the counts the filters
  // offer; the rest is paged through Store::signal_page. The cards carry and are scored with
  // their first-party evidence only when `first_party_shown`.
  FirstScreen bootstrap(const SignalQuery& shown = {}, bool first_party_shown = true) const;

  // What a report lists of the signals: the whole library (the report the user asks for), or
  // what the latest scan found beside the best of the library (the report a scan writes, which
  // stays the same size however large the library grows).
  enum class ReportScope { library, latest_scan };
  // The best signals of the library in a report of the latest scan.
  static constexpr size_t kScanReportTop = 200;

  // Writes the reports and records the report by its HTML file; `md`, `html`, `xlsx` (the
  // paths; empty for a format not written). Throws std::runtime_error when the reports cannot
  // be written.
  Json make_report(bool external = false, ReportScope scope = ReportScope::library);

  // Writes the focus report of the posted items and the caller's stored focus items into `dir`
  // (not listed among the reports); `md` and `html` (the paths). Throws std::runtime_error when
  // a file cannot be written.
  Json make_focus_report(const Json& posted, std::string_view token,
                         const std::filesystem::path& dir);

  // A site visitor's own folder below the data directory, named by the first half of the key of
  // their token (a digest, as unguessable as the token and never the token itself): what the
  // program writes for the visitor goes there, and is served to that token alone.
  // REQUIRES: `token` is a token key (store/token_key.h).
  std::filesystem::path visitor_dir(std::string_view token) const;

  // Starts the automatic scan when it is on, a first scan has finished, none runs and the last
  // one is at least 6 hours old; true when it started one.
  bool maybe_auto_scan();

  // Rebuilds the feedback tally of source quality from the stored votes; a database error
  // leaves it empty.
  void reload_feedback();

  // Starts the refresh loop and the local-model watcher (once; stopped with the application).
  void start_daily_refresh();

  // ---- Model connection ----
  // The visitor's own model row (`base`, `model`, plain `key`); empty when none or on error.
  Json user_llm_get(const std::string& token) const;
  // Stores the row (key protected); `base`, `model` and the plain `key`. Throws on a store error.
  Json user_llm_save(const std::string& token, const std::string& base, const std::string& model,
                     const std::string& key);
  // The configuration a request runs with: a site visitor who is not the owner gets their own
  // row (only public addresses) or the server's local model; everyone else the global one.
  llm::ModelConfig llm_config_for(const std::string& token, bool owner = false) const;
  bool _local_llm_online() const;
  bool _ensure_local_llm();
  // `model` when the configuration in force on the calling thread is set up (llm::enabled),
  // else an empty function: an address without its key gets none of the user's data.
  ModelFn enabled_model() const;

  // The cards the first screen and the reports list (Store::listed_cards).
  Json listed_cards() const;
  // A card with its score payload merged in and the user's feedback boost applied, as the first
  // screen lists it.
  static Json scored_card(Json card);

  // Starts rebuilding the AI news brief on a background thread unless a rebuild is running;
  // true when one was started.
  bool rebuild_ai_intel();

  // Appends one usage event; never fails.
  void log_event(std::string_view event, std::string_view title = "",
                 std::string_view token = "local");

 private:
  // What a scan calls back into the application: the conclusion, the automatic report and the
  // notification.
  ScanHooks scan_hooks();
  // Removes the temporary report files a crash left in the reports, exports and visitors'
  // folders: every one on the desktop, those untouched for an hour on a site (a desktop may be
  // writing into the same folders).
  void remove_report_leftovers() const;

  // The AI news brief rebuild; joined when the application goes, so it never outlives the store.
  std::mutex ai_intel_mutex_;  // guards the thread object
  std::thread ai_intel_thread_;
  std::atomic<bool> ai_intel_running_{false};
  // Declared last: stopped before anything it uses goes.
  std::unique_ptr<services::BackgroundServices> services_;
};

}  // namespace fennix
