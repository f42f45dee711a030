// The local web server of the program: binding, the serve loop and its stop, and the start
// sequence `run` that builds the application and serves until shut down.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "http/rate_limit.h"

namespace fennix {
class FennixApp;
}

namespace fennix::start {

class FennixHTTPServer {
 public:
  // On PostgreSQL the request limits count across every process of the database.
  explicit FennixHTTPServer(FennixApp& app);

  std::string bind(const std::string& host, int port) { return http_.bind(host, port); }
  int port() const { return http_.port(); }
  // Serves until shutdown(); every request gets its own Handler.
  void serve_forever();
  void shutdown() { http_.stop(); }
  // Answers first, then stops the serve loop 0.6 s later on its own thread.
  void shutdown_later();

 private:
  FennixApp& app_;
  http::HttpServer http_;
  http::RateLimiter limiter_;
};

// Binds the given port, or the first free one of 17420-17479, in up to three passes with a
// 1 s pause after a pass in which every bind failed. Sets the app's server, port, lan_bound.
// Throws std::runtime_error("启动失败：17420-17479 端口都不可用（…）") when nothing binds.
std::unique_ptr<FennixHTTPServer> create_server(FennixApp& app, std::optional<int> port,
                                                const std::string& host = "127.0.0.1");

struct RunOptions {
  std::filesystem::path data_dir;
  std::filesystem::path static_dir;
  std::filesystem::path seed_dir;
  std::optional<int> port;
  bool open_browser = true;
  bool packaged = false;
  bool site_mode = false;
  std::optional<std::filesystem::path> site_dir;
};

// The start sequence: application, bind, instance.json, banner, browser, serve; returns when
// the server has stopped (after removing instance.json when it names this process).
void run(const RunOptions& options);

}  // namespace fennix::start
