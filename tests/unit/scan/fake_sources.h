// Test doubles for scans: scripted sources behind the collect hook, a scripted web search, a gate
// that holds a source until the test opens it (the clock moved by hand is support/manual_clock.h).
// Collector threads may outlive a test, so everything they touch is shared, never borrowed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "collect/collectors.h"
#include "collect/websearch.h"
#include "support/manual_clock.h"
#include "util/json.h"

namespace fennix::testing {

class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What one source does when collected.
struct SourceScript {
  std::vector<Json> signals;
  std::vector<std::string> errors;
  std::shared_ptr<Gate> gate;  // held until opened
  std::string throws;          // non-empty: throws std::runtime_error with this text
  std::function<void()> before;
  bool unconfigured = false;
};

struct CollectCall {
  std::string id;
  int limit = 0;
  std::vector<std::string> keywords;
  std::string since;
  int rotation = 0;
};

class FakeSources {
 public:
  void script(const std::string& id, SourceScript s) {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->scripts[id] = std::move(s);
  }
  std::shared_ptr<Gate> hold(const std::string& id, std::vector<Json> signals = {}) {
    auto gate = std::make_shared<Gate>();
    script(id, {std::move(signals), {}, gate, "", {}});
    return gate;
  }

  auto hook() const {
    return
        [shared = shared_](std::string_view id, int limit, const std::vector<std::string>& keywords,
                           const std::string& since, int rotation) {
          SourceScript s;
          {
            std::lock_guard<std::mutex> g(shared->m);
            shared->calls.push_back({std::string(id), limit, keywords, since, rotation});
            s = shared->scripts[std::string(id)];
          }
          if (s.before) s.before();
          if (s.gate) s.gate->wait();
          ++shared->returned;
          if (!s.throws.empty()) throw std::runtime_error(s.throws);
          return collectors::CollectResult{s.signals, s.errors, 0, s.unconfigured};
        };
  }

  std::vector<CollectCall> calls() const {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->calls;
  }
  size_t called(const std::string& id) const {
    size_t n = 0;
    for (const auto& c : calls()) n += c.id == id;
    return n;
  }
  int returned() const { return shared_->returned.load(); }

 private:
  struct Shared {
    std::mutex m;
    std::map<std::string, SourceScript> scripts;
    std::vector<CollectCall> calls;
    std::atomic<int> returned{0};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A signal record as a collector makes it.
inline Json demand_signal(const std::string& source, const std::string& title,
                          const std::string& url, const std::string& region = "intl") {
  Json s = *collectors::make_signal(source, source, url, "", title,
                                    title + " — I spend hours on this manually every week", "",
                                    "medium", Json::object(), true);
  s["region"] = region;
  return s;
}

inline std::vector<Json> demand_signals(const std::string& source, int n,
                                        const std::string& region = "intl") {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i)
    out.push_back(demand_signal(source, "Need a tool for " + source + " task " + std::to_string(i),
                                "https://example.com/" + source + "/" + std::to_string(i), region));
  return out;
}

// Polls until `done` holds, for at most five seconds.
inline bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The log lines without their "%H:%M:%S " stamps.
inline std::vector<std::string> log_messages(const Json& status) {
  std::vector<std::string> out;
  for (const Json& line : status["log"]) {
    std::string s = line.get<std::string>();
    bool stamped = s.size() > 9 && s[2] == ':' && s[5] == ':' && s[8] == ' ';
    out.push_back(stamped ? s.substr(9) : s);
  }
  return out;
}

}  // namespace fennix::testing
