/*
 * Starts the program from its command line: it picks the resource and data folders, may send
 * output to a log, then copies the database, writes a first report or runs the server. In desktop
 * mode an instance lock detects a second start; the launcher then looks for the running instance
 * over loopback HTTP and opens that instead. The order in `main` matters: the data folder is made
 * before the log that lies in it, and the database address enters the environment before the store
 * is used. Failures of the last stage are also written to a file in the data folder.
 */
#include "start/launcher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/fennix_app.h"
#include "platform/platform.h"
#include "start/server.h"
#include "store/database_copy.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/http_client.h"
#include "util/json.h"
#include "version.h"

namespace fennix::launcher {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAdjacentData = "fennix-data";

constexpr const char* kUsage =
    "用法：tolvane [选项]\n"
    "  （不带选项）      启动桌面程序，并在浏览器里打开它\n"
    "  --site            改为启动公开网站（访客账号、公开页面、站点管理）\n"
    "  --port 端口       只用这个端口（默认用 17420–17479 里第一个空闲的）\n"
    "  --no-browser      启动后不打开浏览器\n"
    "  --portable        数据放在程序旁边的 fennix-data 文件夹里\n"
    "  --init-only       只建好数据目录并写一份报告，然后退出\n"
    "  --database 地址   数据放在这个 PostgreSQL "
    "数据库里（postgresql://用户名:密码@主机:端口/库名），\n"
    "                    不用数据目录里的 fennix.db；也可用环境变量 FENNIX_DATABASE_URL 指定\n"
    "  --copy-database-to 地址\n"
    "                    把数据目录里的 fennix.db 整个复制进这个空的 PostgreSQL 数据库，然后退出\n"
    "  -h, --help        显示这段说明\n"
    "数据目录可用环境变量 FENNIX_DATA 指定；网站模式的站长密钥用 FENNIX_OWNER_KEY。";
// 2 MiB; a larger log is rotated at the next start, not while the program runs.
constexpr uintmax_t kRotateAbove = 2097152;
constexpr int kRotatedCopies = 4;
constexpr double kPingTimeout = 0.35;
// Bounds a whole scan: sixty silent ports at 0.35 s each would take 21 s.
constexpr double kDiscoveryBudget = 4.0;
constexpr double kPassSleep = 0.4;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The per-user root of application data: LOCALAPPDATA, else the XDG data home.
fs::path local_app_data() {
  if (std::string v = env("LOCALAPPDATA"); !v.empty()) return v;
  if (std::string v = env("XDG_DATA_HOME"); !v.empty()) return v;
  return platform::home_dir() / ".local" / "share";
}

bool has_static(const fs::path& resources) {
  std::error_code ec;
  return fs::is_directory(resources / "fennix" / "static", ec);
}

// Truncates the file, so it tells of the latest failure only. Write errors are ignored, since
// `main` has already printed the report.
void write_start_failure(const fs::path& data_dir, const std::string& report) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  std::ofstream out(data_dir / "启动失败.log", std::ios::binary | std::ios::trunc);
  out << report << "\n";
}

int parse_port(const std::string& text) {
  size_t used = 0;
  // Stays -1 when `stoi` throws, which is what rejects an empty text, where `used` equals the
  // size. "80x" is rejected because `used` is 2 of 3 characters; 0 is accepted.
  int port = -1;
  try {
    port = std::stoi(text, &used);
  } catch (const std::exception&) {
  }
  if (used != text.size() || port < 0 || port > 65535)
    throw std::invalid_argument("--port 后面要跟一个端口号（收到「" + text +
                                "」），例如 --port 17420");
  return port;
}

// --copy-database-to: the data folder's library into an empty PostgreSQL database.
int copy_database_to(const fs::path& data_dir, const std::string& url) {
  // A bad address is a usage error and exits with 2; a missing file or a failed copy exits with 1.
  if (!store::is_database_url(url)) {
    say("--copy-database-to 后面要跟 PostgreSQL 数据库的地址，例如 "
        "postgresql://tolvane:密码@127.0.0.1:5432/tolvane");
    return 2;
  }
  const fs::path file = data_dir / "fennix.db";
  if (!fs::exists(file)) {
    say("没有找到要复制的数据库文件 " + file.string() + "：请先用 FENNIX_DATA 指向数据目录");
    return 1;
  }
  say("正在把 " + file.string() + " 复制到 " + store::shown_location(url) + " ……");
  try {
    long long rows = 0;
    const auto tables =
        store::copy_database(file.string(), url, [](const std::string& line) { say(line); });
    for (const auto& table : tables) rows += table.rows;
    say(
        fmt::format("复制完成：{} 张表，共 {} 行，每张表的行数都已核对。之后用 --database 或 "
                    "FENNIX_DATABASE_URL 指向这个数据库启动。",
                    tables.size(), rows));
    return 0;
  } catch (const std::exception& e) {
    say(std::string("复制失败：") + e.what());
    return 1;
  }
}

}  // namespace

// A value option at the end of the line gets an empty text rather than staying unset, so a bare
// "--port" is refused by `parse_port` instead of being ignored. Unknown words are skipped, and a
// repeated option keeps its last value.
Options parse_args(const std::vector<std::string>& args) {
  Options o;
  o.args = args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--init-only")
      o.init_only = true;
    else if (a == "--portable")
      o.portable = true;
    else if (a == "--no-browser")
      o.no_browser = true;
    else if (a == "--site")
      o.site = true;
    else if (a == "--help" || a == "-h")
      o.help = true;
    else if (a == "--port")
      o.port = i + 1 < args.size() ? args[i + 1] : "";
    else if (a == "--database")
      o.database = i + 1 < args.size() ? args[i + 1] : "";
    else if (a == "--copy-database-to")
      o.copy_to = i + 1 < args.size() ? args[i + 1] : "";
  }
  return o;
}

AppDirs app_dirs() {
  fs::path exe_dir = platform::executable_path().parent_path();
  // An installed program finds its resources in ../share/tolvane; the executable of a build
  // tree runs from the source checkout.
  fs::path installed = exe_dir.parent_path() / "share" / "tolvane";
  // The last field, `packaged`, later decides where the data goes and whether an ordinary start
  // writes a log.
  if (has_static(installed)) return {exe_dir, installed, true};
#ifdef FENNIX_SOURCE_DIR
  if (has_static(FENNIX_SOURCE_DIR)) return {FENNIX_SOURCE_DIR, FENNIX_SOURCE_DIR, false};
#endif
  return {exe_dir, exe_dir, true};
}

fs::path resolve_data_dir(const AppDirs& dirs, const Options& options) {
  // A run from the checkout keeps its data there whatever the options say. For a packaged one the
  // order is FENNIX_DATA, then `--portable`, then the per-user folder.
  if (!dirs.packaged) return dirs.base / kAdjacentData;
  if (std::string v = env("FENNIX_DATA"); !v.empty()) return v;
  fs::path target = local_app_data() / "Fennix";
  fs::path adjacent = dirs.base / kAdjacentData;
  if (options.portable) return adjacent;
  std::error_code ec;
  // Old data is taken over only when the per-user folder has no library yet, so an existing one is
  // not overwritten. It is a copy: the adjacent folder stays, and serves this run if the copy
  // fails.
  if (!fs::exists(target / "fennix.db", ec) && fs::exists(adjacent / "fennix.db", ec)) {
    fs::create_directories(target, ec);
    fs::copy(adjacent, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    if (ec) return adjacent;
    say("已把旧数据从 " + adjacent.string() + " 迁移到 " + target.string());
  }
  return target;
}

bool acquire_instance_lock() {
  if (env("FENNIX_NO_MUTEX") == "1") return true;
  return platform::acquire_instance_lock();
}

// A port counts only if the answer is an object with this program's name and does not declare site
// mode, so other servers and a local website are passed over.
std::optional<std::string> _ping(int port) {
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  http::Response r = http::get(base + "/api/ping", {}, kPingTimeout);
  if (!r.ok()) return std::nullopt;
  Json answer = r.json();
  if (!answer.is_object()) return std::nullopt;
  if (json::str(answer, "name") != APP_NAME) return std::nullopt;
  if (answer.contains("site") && answer["site"].is_boolean() && answer["site"].get<bool>())
    return std::nullopt;
  return base + "/";
}

std::vector<int> port_range() {
  std::vector<int> ports;
  for (int p = kFirstPort; p <= kLastPort; ++p) ports.push_back(p);
  return ports;
}

std::optional<std::string> existing_instance(const fs::path& data_dir) {
  std::vector<int> candidates;
  // The recorded port is tried first and then left out of the range: with 17425 recorded, the
  // order is 17425, 17420, 17421 and so on. Without a usable record the range alone is scanned.
  if (auto info = json::read_file((data_dir / "instance.json").string())) {
    if (info->is_object() && info->contains("port") && (*info)["port"].is_number_integer())
      candidates.push_back((*info)["port"].get<int>());
  }
  for (int p : port_range())
    if (candidates.empty() || candidates.front() != p) candidates.push_back(p);
  double deadline = clock().monotonic() + kDiscoveryBudget;
  for (int p : candidates) {
    // Checked between pings, so a scan can pass its budget by the length of one ping.
    if (clock().monotonic() > deadline) break;
    if (auto url = _ping(p)) return url;
  }
  return std::nullopt;
}

bool open_existing_when_ready(const fs::path& data_dir, bool open_browser, int tries) {
  // The holder of the lock may still be starting and not answer yet, hence repeated scans with a
  // pause between them.
  for (int i = 0; i < tries; ++i) {
    if (auto url = existing_instance(data_dir)) {
      if (open_browser) platform::open_browser(*url);
      say("已有实例在运行：" + *url);
      return true;
    }
    clock().sleep(kPassSleep);
  }
  return false;
}

void enable_file_logging(const fs::path& data_dir, const std::vector<std::string>& args) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  fs::path log = data_dir / "app.log";
  // A failed `file_size` returns a huge value, so `ec` is tested after it.
  if (fs::exists(log, ec) && fs::file_size(log, ec) > kRotateAbove && !ec) {
    auto copy = [&](int i) { return fs::path(log.string() + "." + std::to_string(i)); };
    // Goes from the oldest down so that no copy is overwritten before it has moved: .3 becomes .4,
    // .2 becomes .3, .1 becomes .2, then app.log becomes .1. The former .4 is replaced.
    for (int i = kRotatedCopies - 1; i >= 1; --i) {
      std::error_code rec;
      if (fs::exists(copy(i), rec)) fs::rename(copy(i), copy(i + 1), rec);
    }
    std::error_code rec;
    fs::rename(log, copy(1), rec);
  }
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Started by hand from a terminal, the user still sees where the program runs; started from
  // a desktop launcher there is no terminal and only the log is written.
  int terminal = ::isatty(STDOUT_FILENO) ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  // Flushed before the descriptors are switched, so text already buffered goes to the old output.
  // The terminal had to be duplicated first because `dup2` replaces descriptor 1.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string line = "=====";
  // A database URL's password stays out of the log.
  for (const auto& a : args) line += " " + store::shown_location(a);
  say("");
  say(line + " =====");
  echo_to(terminal);
}

int main(const std::vector<std::string>& args) {
  platform::bound_allocator_arenas();
  Options options = parse_args(args);
  if (options.help) {
    say(kUsage);
    return 0;
  }
  // The store reads the database from the environment, as it does when that is how it is set.
  if (options.database) setenv("FENNIX_DATABASE_URL", options.database->c_str(), 1);
  AppDirs dirs = app_dirs();
  fs::path data_dir = resolve_data_dir(dirs, options);
  std::error_code made;
  fs::create_directories(data_dir, made);
  platform::keep_private(data_dir);
  fs::path static_dir = dirs.resources / "fennix" / "static";
  fs::path seed_dir = dirs.resources / "seed";
  if (dirs.packaged || options.init_only) enable_file_logging(data_dir, args);
  if (options.copy_to) return copy_database_to(data_dir, *options.copy_to);
  bool site = options.site || env("FENNIX_SITE") == "1";

  // Site mode takes no lock, so it can run beside the desktop program. When the lock is held but
  // no instance answers, the start goes on without it.
  if (!site && !acquire_instance_lock()) {
    if (open_existing_when_ready(data_dir, !options.no_browser)) return 0;
    say("检测到残留实例但没有可用端口，尝试启动新实例…");
  }

  // `parse_port` throws inside this block, so a bad port is reported like any failed start, with
  // exit code 1.
  try {
    if (options.init_only) {
      FennixApp app(data_dir, static_dir, seed_dir);
      Json files = app.make_report();
      say("初始化完成：");
      for (const char* format : {"md", "html", "xlsx"}) say(json::str(files, format));
      return 0;
    }
    start::RunOptions run;
    run.data_dir = data_dir;
    run.static_dir = static_dir;
    run.seed_dir = seed_dir;
    if (options.port) run.port = parse_port(*options.port);
    run.open_browser = !options.no_browser;
    run.packaged = dirs.packaged;
    run.site_mode = site;
    run.site_dir = dirs.resources / "site";
    start::run(run);
    return 0;
  } catch (const std::exception& e) {
    std::string what = e.what();
    // Keeps the prefix from appearing twice when the exception already carries it.
    std::string report = what.rfind("启动失败", 0) == 0 ? what : "启动失败：" + what;
    say_error(report);
    write_start_failure(data_dir, report);
    return 1;
  }
}

}  // namespace fennix::launcher
