#include "start/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "platform/platform.h"
#include "services/local_model.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/json.h"
#include "util/timefmt.h"
#include "version.h"

namespace fennix::start {
namespace fs = std::filesystem;
namespace {

constexpr int kBindPasses = 3;
constexpr double kPassPause = 1.0;
constexpr double kShutdownDelay = 0.6;
constexpr double kBrowserDelay = 0.8;

void write_instance_file(const FennixApp& app) {
  Json info = Json::object();
  info["port"] = app.port.load();
  info["pid"] = static_cast<long long>(::getpid());
  info["started_at"] = timefmt::now();
  json::write_file((app.data_dir / "instance.json").string(), info);
}

void remove_instance_file(const FennixApp& app) {
  fs::path path = app.data_dir / "instance.json";
  auto info = json::read_file(path.string());
  if (info && json::integer(*info, "pid", -1) == static_cast<long long>(::getpid())) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

sigset_t console_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// An interrupt or termination from the console stops the serve loop like the shutdown route.
// REQUIRES: the signals are blocked in every thread (run blocks them before any starts).
void stop_on_signals(FennixHTTPServer& server) {
  std::thread([set = console_signals(), &server] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) server.shutdown();
  }).detach();
}

}  // namespace

FennixHTTPServer::FennixHTTPServer(FennixApp& app) : app_(app) {
  Store* store = app.store.get();
  if (store && store->on_postgresql())
    limiter_.count_with(
        [store](const std::string& client, const std::string& bucket, int window_seconds) {
          return store->count_request(client, bucket, window_seconds);
        });
}

void FennixHTTPServer::serve_forever() {
  http_.serve([this](http::Exchange& ex) {
    {
      api::Handler handler(app_, limiter_, ex);
      handler.handle();
    }
    // A large answer's memory goes back to the system, not into an arena for the next one.
    platform::return_free_memory();
  });
}

void FennixHTTPServer::shutdown_later() {
  std::thread([this] {
    clock().sleep(kShutdownDelay);
    shutdown();
  }).detach();
}

std::unique_ptr<FennixHTTPServer> create_server(FennixApp& app, std::optional<int> port,
                                                const std::string& host) {
  std::vector<int> candidates;
  if (port) {
    candidates.push_back(*port);
  } else {
    for (int p = kFirstPort; p <= kLastPort; ++p) candidates.push_back(p);
  }
  std::string last_error;
  for (int pass = 0; pass < kBindPasses; ++pass) {
    for (int candidate : candidates) {
      auto server = std::make_unique<FennixHTTPServer>(app);
      std::string error = server->bind(host, candidate);
      if (error.empty()) {
        app.shutdown_later = [server = server.get()] { server->shutdown_later(); };
        app.port = server->port();
        app.lan_bound = host != "127.0.0.1" && host != "localhost";
        return server;
      }
      last_error = error;
    }
    if (pass + 1 < kBindPasses) clock().sleep(kPassPause);
  }
  throw std::runtime_error(
      fmt::format("启动失败：{}-{} 端口都不可用（{}）", kFirstPort, kLastPort, last_error));
}

namespace {

// Everything of the start that a first request does not need: the instance file, the banner,
// the browser and the background services.
void finish_start(FennixApp& app, const RunOptions& options) {
  write_instance_file(app);

  std::string url = fmt::format("http://127.0.0.1:{}/", app.port.load());
  say("");
  say(fmt::format("  {} v{} 已启动：{}", APP_NAME, VERSION, url));
  say("  数据目录：" + app.data_dir.string());
  if (app.site_mode) {
    // The owner key opens the owner's view: a terminal may show it, a log file never.
    std::string line = "  站长预览（带站长身份打开）：" + url + "?owner=";
    say_private(line + app.owner_key,
                line + "••••••（完整地址只显示在终端里；可用环境变量 FENNIX_OWNER_KEY 自定）");
  }
  say("  关闭本窗口或点页面右上角「退出」即可结束。");
  say("");

  if (options.open_browser) {
    std::thread([url] {
      clock().sleep(kBrowserDelay);
      platform::open_browser(url);
    }).detach();
  }

  try {
    app.maybe_auto_scan();
  } catch (const std::exception& e) {
    say(std::string("自动收集未启动（可忽略）：") + e.what());
  }
  app.start_daily_refresh();
  // Last: its first request loads libcurl, and while a library loads no thread can start, not
  // even the one that answers a first request.
  app.local_model->ensure_in_background();
}

}  // namespace

void run(const RunOptions& options) {
  // Blocked before any thread starts, so that only the signal thread ever receives them.
  sigset_t signals = console_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The application lives until the process ends: connection and worker threads may still
  // hold it while the process exits.
  auto* app = new FennixApp(options.data_dir, options.static_dir, options.seed_dir,
                            options.site_mode, options.site_dir);
  app->packaged = options.packaged;
  std::string host = app->setting("lan_enabled") == "1" ? "0.0.0.0" : "127.0.0.1";
  std::unique_ptr<FennixHTTPServer> server = create_server(*app, options.port, host);
  stop_on_signals(*server);
  // Connections are answered while the rest of the start goes on, its disk flush included.
  std::thread serving([&server] { server->serve_forever(); });
  try {
    finish_start(*app, options);
  } catch (...) {
    server->shutdown();
    serving.join();
    throw;
  }
  serving.join();
  remove_instance_file(*app);
  say("已退出。");
  server.release();  // connection threads may still be finishing; the process ends next
}

}  // namespace fennix::start
