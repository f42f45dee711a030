// The outside dependencies a health check asks, and how each is asked: every collection source
// (and the China App Store lookup), every search-engine reader, the keyed search provider when
// a key is set, the model connection when one is configured, and the notification channel when
// one is set and the check may send a test message. Each probe runs the code the program
// itself uses for that service inside an http::ProbeScope, so it makes the smallest real
// request that code makes, stores nothing and never throws. Probes carry copies of what they
// need and may outlive the list that made them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/health_state.h"
#include "util/json.h"

namespace fennix {

class Store;

namespace health {

struct ProbeResult {
  Verdict verdict;
  long long items = 0;
};

struct Dependency {
  std::string id;
  std::string name;
  std::string kind;  // "source", "search", "model" or "notify"
  // Dependencies naming the same service are asked one after another with a pause between,
  // as the service's own rules want; empty: no other probe asks it.
  std::string service;
  // Asks the dependency once, every request cut to `timeout` seconds.
  std::function<ProbeResult(double timeout)> probe;
};

// What the check asks with the stored settings and the model configuration in force on the
// calling thread. With `with_notify`, the notification channel is among them (its probe sends a
// test message).
std::vector<Dependency> dependencies(const Store& store, bool with_notify);

// Sends the test message the given way ("webhook" or "mail", as notify::channels names them).
ProbeResult notify_probe(std::string_view way, const Json& settings, double timeout);

}  // namespace health
}  // namespace fennix
