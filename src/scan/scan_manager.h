// ScanManager: runs scans one at a time per process. A scan visits its sources one after the
// other, each on a collector thread of its own with a bounded wait, stores the new signals under
// the scan's id, falls back to live web search when a keyword scan brought too little, writes
// the scan conclusion and the automatic report, and narrates every step in a progress log that
// the interface polls. Up to five further requests wait in a queue and start in arrival order;
// a watchdog ends a scan that has run too long.
//
// On PostgreSQL several site processes share one database: the process running a scan writes
// its status to the store (at the start, then at most once a second, and once more after the
// end), a process with no scan of its own answers the newest stored status, and none starts a
// scan while another's fresh status says it runs one.
//
// Thread-safety: safe for concurrent use. One lock guards the job state and the queue, and it is
// the only lock held around store calls. A worker whose scan the watchdog has ended may still be
// running; it then writes only its own scan row and signals, and touches the shared state only
// while the state is still its scan's. Destruction stops the watchdog and waits for the running
// workers, which abandon their sources at once when told to stop.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collect/collectors.h"
#include "collect/websearch.h"
#include "util/json.h"

namespace fennix {

class Store;

namespace scan {

inline constexpr int kMaxQueue = 5;
inline constexpr int kDefaultLimit = 40;
inline constexpr size_t kMaxLogLines = 200;
// A keyword scan that added fewer signals than this falls back to web search.
inline constexpr int kFallbackBelow = 3;
// Seconds a source is expected to take before any scan has collected it.
inline constexpr double kUnknownSourceSeconds = 20;

// Keyword text split on commas (full-width ones too) and line breaks, trimmed, empty pieces
// dropped.
std::vector<std::string> parse_keywords(std::string_view text);

}  // namespace scan

// A scan request, kept exactly as received while it waits in the queue.
struct ScanJob {
  std::vector<std::string> sources;
  Json limit = scan::kDefaultLimit;  // a whole number or its text; null or "" mean the default
  std::string keywords;              // the user's keyword text, unparsed
  std::string window = "auto";
  std::string mode = "auto";
  bool persist = true;  // false: the results are analysed but nothing is stored
  std::string token;    // visitor token; empty for the desktop and automatic scans
};

// Seconds. The defaults are the program's; tests shorten them.
struct ScanLimits {
  double source_wait = 150;     // a source still collecting after this is abandoned
  double run_time = 900;        // no further source starts after this
  double watchdog_period = 60;  // how often the watchdog looks
  double watchdog_age = 1800;   // a scan this old (from its started_at) is ended
  double source_pause = 0.2;    // between two sources
};

// What a scan calls outside the store. An empty function gets the default named.
struct ScanHooks {
  // Default collectors::collect.
  std::function<collectors::CollectResult(std::string_view source_id, int limit,
                                          const std::vector<std::string>& keywords,
                                          const std::string& since, int rotation)>
      collect;
  // Default websearch::search.
  std::function<std::vector<websearch::SearchResult>(std::string_view query, int limit)> search;
  // The scan conclusion; default the rule-based insights::build over the stored cards.
  std::function<std::string(const Json& settings, const Json& signals, const std::string& mode,
                            const std::vector<std::string>& keywords,
                            const std::string& window_desc)>
      conclude;
  // Writes and records the automatic report; throws on failure. Default: no automatic report.
  std::function<void()> write_report;
  // The end-of-scan notification (title, body). Default: nothing is sent.
  std::function<void(const std::string& title, const std::string& body)> notify;
};

class ScanManager {
 public:
  // Starts the watchdog thread. An empty `report_dir` means no automatic report.
  ScanManager(Store& store, std::filesystem::path report_dir, ScanHooks hooks = {},
              ScanLimits limits = {});
  ~ScanManager();
  ScanManager(const ScanManager&) = delete;
  ScanManager& operator=(const ScanManager&) = delete;

  // Starts the scan, queues it behind the running one, or refuses it (`ok` false and the
  // Chinese `error`, nothing changed). Started: `scan_id`, `since` (null for no lower date),
  // `window_desc`, `mode`. Queued: `queued`, `position`, `message`.
  Json start(const ScanJob& job);

  // A copy of the job state, with `progress` (per source of the scan: id, name, state
  // "waiting" / "collecting" / "done" / "failed" / "skipped", added, error, seconds),
  // `elapsed_seconds` and `eta_seconds` (the time the sources still to collect took in their
  // latest scans; 0 once the scan has ended).
  Json status() const;

  // 1-based place of the token's first waiting job; 0 for an empty token or none waiting.
  int queue_position(std::string_view token) const;

 private:
  struct SourceProgress {
    std::string id;
    std::string name;
    std::string state = "waiting";
    int added = 0;
    std::string error;  // why it failed or was skipped, in words; a partial failure of a done one
    double seconds = 0;
    double expected = 0;  // seconds, from the source's stored durations
    double began = 0;     // monotonic, once collecting
  };

  struct State {
    bool running = false;
    std::string scan_id;
    std::string current;
    int added = 0;
    std::vector<std::string> errors;
    std::string window;
    std::string window_desc;
    std::string since;
    int rotation = 0;
    bool persist = false;
    std::string mode;
    std::string keywords;
    std::deque<std::string> log;
    std::string started_at;
    std::string finished_at;
    std::string token;
    std::string summary;
    std::vector<SourceProgress> progress;
    double began = 0;  // monotonic
  };

  // What a worker needs of its scan once started.
  struct Run {
    std::string scan_id;
    std::vector<std::string> sources;
    int limit = scan::kDefaultLimit;
    std::string keyword_text;
    std::string since;
    std::string window_desc;
    int rotation = 0;
    std::string mode;
    bool persist = true;
    std::string token;
  };

  // REQUIRES: the lock held.
  Json start_locked(const ScanJob& job);
  void log_locked(std::string_view message, bool stamped = true);
  void start_next_locked();

  // Worker side. A worker changes the shared state only through update(), which applies the
  // change while the state is still its scan's.
  void work(const Run& run);
  void _run(const Run& run);
  void update(const Run& run, const std::function<void()>& change);
  void log(const Run& run, std::string_view message);
  void publish(const Run& run, int added, const std::vector<std::string>& new_errors);
  struct Collected {
    collectors::CollectResult result;
    bool timed_out = false;
  };
  Collected collect_source(const Run& run, const collectors::Source& source,
                           const std::vector<std::string>& keywords);
  // The source's row in the progress and in source health, once it has been collected.
  void record_source(const Run& run, size_t index, const Collected& got, int added, double seconds);
  int store_or_count(const Run& run, const std::vector<Json>& signals);
  collectors::CollectResult web_fallback(const Run& run, const std::vector<std::string>& keywords);
  void finish(const Run& run, int added, const std::vector<std::string>& errors,
              const std::vector<Json>& collected, const std::vector<std::string>& keywords);
  // Ends the worker at once (by throwing) when the manager is being destroyed.
  void check_stopping() const;

  void watch();

  // Shared status (PostgreSQL only). REQUIRES: the lock held, for both.
  Json local_status_locked() const;
  void save_status_locked();
  // The newest stored status of another process, or null when there is none, this process
  // has a scan of its own, or the store cannot be read.
  Json others_status() const;
  void share_status();

  Store& store_;
  std::filesystem::path report_dir_;
  ScanHooks hooks_;
  ScanLimits limits_;

  // The manager's lock and the one condition everything waits on (collector results, workers
  // ending, the stop request); shared with collector threads, which may outlive the manager.
  struct Sync {
    std::mutex lock;
    std::condition_variable wake;
  };
  std::unique_lock<std::mutex> locked() const { return std::unique_lock<std::mutex>(sync_->lock); }

  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  State state_;
  std::deque<ScanJob> queue_;
  int workers_ = 0;
  bool stopping_ = false;
  std::thread watchdog_;
  // Set on PostgreSQL: this process's name in the shared status, and the thread writing it.
  std::string process_;
  bool shared_running_ = false;  // what the last written status said
  std::thread sharer_;
};

}  // namespace fennix
