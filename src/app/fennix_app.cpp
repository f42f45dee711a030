/*
 * Builds the running application and ties its parts together. The constructor opens the database,
 * brings its contents into a usable state, then creates the scan manager, model access and helper
 * services, all of which work on the one store. Other code reaches daily analysis, hot topics and
 * notifications through function members set here. Background work begins only with
 * start_daily_refresh, and the destructor stops it before the parts it uses go away. The remaining
 * methods cover feedback, settings, LAN access, site files and automatic scans.
 */
#include "app/fennix_app.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "ai/ai_client.h"
#include "analysis/insights.h"
#include "analysis/interests.h"
#include "analysis/quality.h"
#include "app/refresh_steps.h"
#include "collect/ai_intel.h"
#include "collect/hotspots.h"
#include "collect/price_lookup.h"
#include "daily/daily.h"
#include "http/static_files.h"
#include "platform/platform.h"
#include "scan/interest_scan.h"
#include "scan/scan_manager.h"
#include "services/background.h"
#include "services/local_model.h"
#include "services/notify.h"
#include "services/source_health.h"
#include "services/watch_delivery.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/net_address.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix {
namespace fs = std::filesystem;
namespace {

// How long a start waits for a PostgreSQL server that cannot be reached, how often it tries
// again and how often it says that it is still waiting.
constexpr std::chrono::seconds kDatabaseWait{300};
constexpr std::chrono::seconds kDatabaseRetry{2};
constexpr std::chrono::seconds kDatabaseWaitSaid{30};

std::string make_owner_key() {
  // An empty variable counts as unset. A generated key is not stored here, so without the variable
  // the owner key differs after each start.
  if (const char* key = std::getenv("FENNIX_OWNER_KEY"); key && *key) return key;
  return "owner-" + hash::random_hex(10);
}

// FENNIX_SITE_URL as "http(s)://host[:port]" without a trailing "/"; anything else (a path,
// markup) is ignored with a note, since the address goes into pages and crawler files.
std::string site_address_from_env() {
  const char* value = std::getenv("FENNIX_SITE_URL");
  std::string url = value ? text::trim(value) : "";
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return "";
  // What follows the scheme must be a bare host with an optional port, so an address with a path
  // fails here and is reported below.
  for (std::string_view scheme : {"https://", "http://"})
    if (url.rfind(scheme, 0) == 0 && net::is_host_header(url.substr(scheme.size()))) return url;
  say("FENNIX_SITE_URL 不是 https://域名[:端口] 的形式，已忽略：" + url);
  return "";
}

// Copies the shipped site folder over the editable one in the data directory, keeping files
// that exist only there; the folder to serve from.
fs::path sync_site_folder(const fs::path& shipped, const fs::path& target) {
  // Errors go into error codes instead of exceptions, so a failed copy does not stop the start.
  // Without a shipped folder an existing target is used as it is, and if the first full copy fails
  // the shipped folder is served instead.
  std::error_code ec;
  if (!fs::is_directory(shipped, ec)) return fs::is_directory(target, ec) ? target : shipped;
  if (!fs::exists(target, ec)) {
    fs::copy(shipped, target, fs::copy_options::recursive, ec);
    if (ec) return shipped;
    return target;
  }
  // The target exists already, so files are copied one by one. A file that is also shipped is
  // overwritten on each start; edits last only in files the shipped folder does not have.
  for (auto it = fs::recursive_directory_iterator(shipped, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each item has its own error code: one file that cannot be copied is passed over, while an
    // error in ec would end the walk.
    std::error_code item_ec;
    fs::path dest = target / fs::relative(it->path(), shipped, item_ec);
    if (item_ec) continue;
    if (it->is_directory(item_ec)) {
      fs::create_directories(dest, item_ec);
    } else if (it->is_regular_file(item_ec)) {
      fs::create_directories(dest.parent_path(), item_ec);
      // The copy takes over the shipped file's modification time instead of the time of copying.
      if (fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, item_ec))
        fs::last_write_time(dest, fs::last_write_time(it->path(), item_ec), item_ec);
    }
  }
  return fs::is_directory(target, ec) ? target : shipped;
}

// The newest backup archive in `backup_dir`, or nothing.
std::optional<fs::path> newest_backup(const fs::path& backup_dir) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  std::error_code ec;
  // A missing or unreadable folder sets ec, so the loop is never entered and the result is empty.
  for (auto it = fs::directory_iterator(backup_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("backup-", 0) != 0 || it->path().extension() != ".zip") continue;
    std::error_code time_ec;
    auto time = it->last_write_time(time_ec);
    // Age is judged by modification time, not by the name. newest_time means nothing until a first
    // archive is found, hence the test of newest before it.
    if (!time_ec && (!newest || time > newest_time)) {
      newest = it->path();
      newest_time = time;
    }
  }
  return newest;
}

// The database of this start: the PostgreSQL database FENNIX_DATABASE_URL names, else the
// data folder's fennix.db.
std::string database_location(const fs::path& data_dir) {
  const char* url = std::getenv("FENNIX_DATABASE_URL");
  if (!url || !*url) return (data_dir / "fennix.db").string();
  // A malformed address fails the start instead of falling back to the local file, which would
  // open a different database unnoticed.
  if (!store::is_database_url(url))
    throw std::runtime_error(
        "启动失败：FENNIX_DATABASE_URL 不是 PostgreSQL 数据库的地址：请写成 "
        "postgresql://用户名:密码@主机:端口/数据库名 的样子");
  return url;
}

// Opens the store on a PostgreSQL database, waiting while its server cannot be reached (it may
// be starting beside this program) and saying so.
std::unique_ptr<Store> open_database(const std::string& url) {
  // The steady clock is used so that a change of the system time neither shortens nor lengthens
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + kDatabaseWait;
  for (auto said = std::chrono::steady_clock::time_point{};;) {
    try {
      return std::make_unique<Store>(url);
    } catch (const std::exception& e) {
      const auto now = std::chrono::steady_clock::now();
      // Only an unreachable server is worth waiting for; any other failure leaves at once with its
      // own exception.
      if (store::failure_of(e) != store::Failure::unavailable) throw;
      // Checked after an attempt, so at least one is made, and a slow last attempt can run past
      // the limit. Messages name the database through shown_location because the raw address can
      // contain a password.
      if (now >= deadline)
        throw std::runtime_error(
            fmt::format("启动失败：{} 秒内一直连不上数据库 {}（{}）：请确认 PostgreSQL "
                        "已启动、地址和密码无误后再启动",
                        std::chrono::duration_cast<std::chrono::seconds>(kDatabaseWait).count(),
                        store::shown_location(url), e.what()));
      // Attempts come about every 2 seconds but are reported at most every 30, so most failed
      // tries are silent.
      if (now - said >= kDatabaseWaitSaid) {
        say(fmt::format("正在等待数据库 {} 可以连接（{}）……", store::shown_location(url),
                        e.what()));
        said = now;
      }
      std::this_thread::sleep_for(kDatabaseRetry);
    }
  }
}

// Opens the store; a damaged database file fails the start with the way back to a backup.
std::unique_ptr<Store> open_store(const std::string& location, const fs::path& backup_dir) {
  if (store::is_database_url(location)) return open_database(location);
  const fs::path db_path(location);
  try {
    return std::make_unique<Store>(db_path.string());
  } catch (const std::exception& e) {
    // Only damage gets the advice about backups; for a locked or unreadable file, replacing the
    // database would be wrong, so the original exception goes on.
    if (store::failure_of(e) != store::Failure::damaged) throw;
    std::string damaged =
        "启动失败：数据库文件已损坏，无法打开（" + db_path.string() + "：" + e.what() + "）。";
    if (auto backup = newest_backup(backup_dir)) {
      throw std::runtime_error(damaged + "最新的备份是 " + backup->string() +
                               "：请先把损坏的 fennix.db 改名留存，再把这个备份里的 fennix.db "
                               "解压到 " +
                               db_path.parent_path().string() + "，然后重新启动。");
    }
    throw std::runtime_error(damaged +
                             "backups 文件夹里没有备份：请把损坏的 fennix.db "
                             "改名留存后重新启动，程序会新建一个数据库。");
  }
}

}  // namespace

// The path arguments are moved into members, so later initialisers must read the members. That
// works only while data_dir and static_dir are declared before the members derived from them, as
// C++ initialises in declaration order. Without site_dir_, the folder is found two levels above
// static_dir: app/web/static gives app/site.
FennixApp::FennixApp(fs::path data_dir_, fs::path static_dir_, fs::path seed_dir_, bool site_mode_,
                     std::optional<fs::path> site_dir_)
    : data_dir(std::move(data_dir_)),
      static_dir(std::move(static_dir_)),
      seed_dir(std::move(seed_dir_)),
      site_mode(site_mode_),
      site_dir(site_dir_ ? *site_dir_ : static_dir.parent_path().parent_path() / "site"),
      report_dir(data_dir / "reports"),
      backup_dir(data_dir / "backups"),
      export_dir(data_dir / "exports"),
      daily_path(data_dir / "daily_analysis.json") {
  // The folders must exist before the store opens, since a local database file is created inside
  // data_dir. Failure here throws and ends the start.
  for (const fs::path& dir : {data_dir, report_dir, export_dir, backup_dir})
    fs::create_directories(dir);
  store = open_store(database_location(data_dir), backup_dir);
  // May run before the tables are created, because reload_feedback accepts a failed read and
  // starts with an empty tally.
  reload_feedback();
  store->create_app_tables();
  // Only the desktop holds the single-instance lock; a site server may share the folder with
  // a desktop that is scanning right now.
  store->mark_stale_scans(!site_mode);
  backup::remove_leftovers(backup_folders(), !site_mode);
  remove_report_leftovers();
  seeded = store->seed_if_empty(seed_dir.string());
  // A phone access code of an older version was short enough to guess: it is replaced, and the
  // phone opens the new link or QR code once.
  if (std::string code = text::trim(setting("lan_token"));
      !code.empty() && code.size() < kLanCodeChars)
    store->set_settings({{"lan_token", hash::random_hex(kLanCodeChars)}});
  // Created after stale scans have been marked, so that step cannot touch a scan started by this
  // manager. The hooks capture this, as do the functions below, so the object must stay at its
  // address.
  scan = std::make_unique<ScanManager>(*store, report_dir, scan_hooks());
  owner_key = make_owner_key();
  if (site_mode) site_address = site_address_from_env();
  prices = std::make_unique<PriceLookup>();
  model = [](const std::string& prompt, int timeout) { return llm::generate(prompt, timeout); };
  local_model = std::make_unique<services::LocalModel>(
      data_dir, services::launcher_folders(static_dir.parent_path().parent_path(), data_dir));
  health = std::make_unique<services::SourceHealth>(*store);
  // Settings are read at each call, so a change applies to the next conclusion without a restart.
  daily_conclusion = [this] {
    return daily::build_daily(*store, store->get_settings(), daily_path.string());
  };
  daily_markdown = [](const Json& daily) { return daily::to_markdown(daily); };
  hot_brief = [] { return hotspots::collect(); };
  notify = [this](const std::string& title, const std::string& body) {
    notify::_send_notify(*store, title, body);
  };
  // From here on site_dir names the folder really served: normally the copy in the data directory,
  // or the shipped one if copying failed.
  if (site_mode) site_dir = sync_site_folder(site_dir, data_dir / "site");
}

FennixApp::~FennixApp() {
  // Background services go first because their steps use the local model and the store. The store
  // is not reset here, so it is still alive while the parts that refer to it are taken down.
  services_.reset();
  {
    std::lock_guard lock(ai_intel_mutex_);
    // Destroying a std::thread that is still joinable terminates the program, so a rebuild in
    // progress is waited for.
    if (ai_intel_thread_.joinable()) ai_intel_thread_.join();
  }
  local_model.reset();
  health.reset();
  scan.reset();
}

void FennixApp::start_daily_refresh() {
  // A second call does nothing while the services exist. On PostgreSQL they also receive a check
  // of whether this process leads the background work; otherwise the function is empty and must be
  // tested before it is called.
  if (!services_)
    services_ = std::make_unique<services::BackgroundServices>(
        app::refresh_steps(*this), [this] { local_model->watch(); },
        [this] { watch::deliver_due(*store); },
        store->on_postgresql()
            ? std::function<bool()>([this] { return store->leads_background_work(); })
            : std::function<bool()>());
}

Json FennixApp::listed_cards() const { return store->listed_cards(); }

bool FennixApp::rebuild_ai_intel() {
  std::lock_guard lock(ai_intel_mutex_);
  bool idle = false;
  // Claims the running flag in one atomic step; when a rebuild is under way the caller gets false
  // and nothing is started.
  if (!ai_intel_running_.compare_exchange_strong(idle, true)) return false;
  // The previous thread has cleared the flag as its last act, so this join is brief. It is still
  // needed: assigning to a joinable std::thread terminates the program.
  if (ai_intel_thread_.joinable()) ai_intel_thread_.join();
  ai_intel_thread_ = std::thread([this] {
    ai_intel::build_async(*store, enabled_model());
    ai_intel_running_ = false;
  });
  return true;
}

// Gives the scan manager its ways back into the application: writing a conclusion, making a report
// and notifying. The hooks run later than this call, so they capture this and copy nothing from
// the store.
ScanHooks FennixApp::scan_hooks() {
  ScanHooks hooks;
  hooks.conclude = [this](const Json& settings, const Json& signals, const std::string& mode,
                          const std::vector<std::string>& keywords,
                          const std::string& window_desc) {
    // The analysis model of the settings writes the conclusion whenever one is configured.
    auto ask_model = [](const Json& settings, const Json& signals, std::string_view mode,
                        const std::vector<std::string>& keywords, std::string_view window_desc) {
      return insights::ai_conclusion(ai::model_fn(settings), signals, mode, keywords, window_desc);
    };
    // The cards are passed as a function, so they are read when insights::build asks for them, not
    // when the hook is set up.
    return insights::build([this] { return store->listed_cards(); }, settings, signals, mode,
                           keywords, window_desc, ask_model);
  };
  hooks.write_report = [this] { make_report(false, ReportScope::latest_scan); };
  hooks.notify = [this](const std::string& title, const std::string& body) {
    notify::_send_notify(*store, title, body);
  };
  return hooks;
}

void FennixApp::reload_feedback() {
  Json votes;  // anything but a list empties the tally
  try {
    votes = store->feedback_votes();
  } catch (const std::exception&) {
    // No table yet on a fresh database.
  }
  // Replaces the tally in use, so votes stored since the last call count only after this runs;
  // route_feedback calls it after each stored vote.
  quality::load_feedback(votes);
}

std::string FennixApp::setting(const std::string& key) const {
  return json::str(store->get_settings(), key);
}

// Gives nothing both for a name that http::contained refuses and for one that does not exist, so
// the caller cannot tell these apart.
std::optional<fs::path> FennixApp::site_file(std::string_view name) const {
  auto file = http::contained(site_dir, name);
  std::error_code ec;
  if (!file || !fs::exists(*file, ec)) return std::nullopt;
  return file;
}

Json FennixApp::lan_info() const {
  Json settings = store->get_settings();
  std::string token = json::str(settings, "lan_token");
  std::string ip = platform::local_ip();
  int bound = port.load();
  // Port 0 means no port is bound yet; the first port the program would try is shown instead.
  int shown_port = bound ? bound : kFirstPort;
  std::string url = "http://" + ip + ":" + std::to_string(shown_port) + "/";
  if (!token.empty()) url += "?k=" + token;
  Json info = Json::object();
  // The setting and the actual state are reported separately: enabled is what the user chose,
  // running_lan what the server is bound to now, and they can differ after a change.
  info["enabled"] = json::str(settings, "lan_enabled") == "1";
  info["running_lan"] = lan_bound.load();
  info["token"] = token;
  info["ip"] = ip;
  info["port"] = shown_port;
  info["url"] = url;
  info["qr_url"] = "/api/lan/qr";
  return info;
}

Json FennixApp::set_lan_enabled(bool enabled) {
  {
    // Two requests at once must agree on one code.
    std::lock_guard<std::recursive_mutex> guard(store->lock());
    Json values = {{"lan_enabled", enabled ? "1" : "0"}};
    // A code is made only when enabling without one. Disabling leaves it stored, so links already
    // given to a phone work again later.
    if (enabled && text::trim(setting("lan_token")).empty())
      values["lan_token"] = hash::random_hex(kLanCodeChars);
    store->set_settings(values);
  }
  return lan_info();
}

// Starts a scan only if the setting is on, some scan has finished before, none is running and the
// last is at least six hours old. The result says whether the manager really started it, which it
// may still decline.
bool FennixApp::maybe_auto_scan() {
  constexpr double kMinHoursBetween = 6;
  Json settings = store->get_settings();
  if (json::str(settings, "auto_scan") != "1") return false;
  if (!store->has_finished_scan()) return false;
  if (json::boolean(scan->status(), "running")) return false;
  // The difference is in seconds: five hours are 18000, below the limit of 21600, so no scan
  // starts. A missing or unreadable last_scan does not hold one back.
  if (auto last = timefmt::parse_local(json::str(settings, "last_scan"));
      last && clock().now() - *last < kMinHoursBetween * 3600)
    return false;

  ScanJob job = scan::interest_job(intel::keywords_for(
      intel::selected_ids(json::str(settings, "interests")), json::str(settings, "intel_extra")));
  return json::boolean(scan->start(job), "ok");
}

void FennixApp::log_event(std::string_view event, std::string_view title, std::string_view token) {
  try {
    // The store takes the token first, unlike this method. All three are string views, so a mix-up
    // would compile without complaint.
    store->add_event(token, event, title);
  } catch (const std::exception&) {
    // Usage counts are a convenience; losing one never matters to the user.
  }
}

}  // namespace fennix
