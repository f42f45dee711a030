// Runs requests through a real Handler on one end of a socket pair, with any peer address a
// test needs, against an application on a temporary data directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "http/rate_limit.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fennix::api {

struct Answer {
  int status = 0;
  HeaderList headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  Json json() const { return Json::parse(body); }
};

// The item of an answer's list whose `id` is `id`; null when there is none.
inline const Json& with_id(const Json& list, std::string_view id) {
  for (const Json& item : list)
    if (item["id"] == id) return item;
  static const Json none;
  return none;
}

inline Answer parse_answer(const std::string& raw) {
  Answer a;
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  a.body = raw.substr(head_end + 4);
  size_t eol = head.find("\r\n");
  a.status = std::stoi(head.substr(9, 3));
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = end + 2;
  }
  return a;
}

class HandlerTest : public ::testing::Test {
 protected:
  explicit HandlerTest(std::filesystem::path seed_dir = {}, bool site_mode = false)
      : app_(tmp_.path() / "data", tmp_.path() / "static",
             seed_dir.empty() ? tmp_.path() / "seed" : seed_dir, site_mode, tmp_.path() / "site") {
    app_.port = kPort;
  }

  static constexpr int kPort = 17420;

  // Runs one request through a Handler and returns what the client received. `with` may call
  // Handler operations directly instead of dispatching.
  Answer call(const std::string& method, const std::string& target, HeaderList headers = {},
              const std::string& body = "", const std::string& peer = "127.0.0.1",
              const std::function<void(Handler&)>& with = {}) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (!body.empty()) headers.emplace_back("Content-Length", std::to_string(body.size()));
    // What a browser on this machine sends, unless the test says otherwise.
    bool has_host = std::any_of(headers.begin(), headers.end(),
                                [](const auto& h) { return h.first == "Host"; });
    if (!has_host) headers.emplace_back("Host", "127.0.0.1:" + std::to_string(kPort));
    HttpRequest req{method, target, "HTTP/1.1", headers, peer};
    (void)!::write(fds[1], body.data(), body.size());
    std::thread server([&] {
      Exchange ex(fds[0], req);
      Handler h(app_, limiter_, ex);
      if (with)
        with(h);
      else
        h.handle();
      ::shutdown(fds[0], SHUT_WR);
    });
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) raw.append(buf, n);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return parse_answer(raw);
  }

  void set(const Json& settings) { app_.store->set_settings(settings); }

  testing::TempDir tmp_;
  // Secrets the application protects use a key of the test's own, never the user's.
  testing::ScopedEnv key_file_{"FENNIX_KEY_FILE", (tmp_.path() / "secret.key").string()};
  FennixApp app_;
  RateLimiter limiter_;
};

}  // namespace fennix::api
