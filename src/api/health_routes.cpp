/*
 * Reports and starts the health checks of the sources, and sends a test notification through the
 * channels set up in the settings. The first two routes only pass to the app's health object; the
 * test runs its probes in parallel and collects their verdicts.
 */
#include "api/health_routes.h"

#include <future>
#include <string_view>
#include <vector>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "services/health_probes.h"
#include "services/notify.h"
#include "services/source_health.h"
#include "store/store.h"

namespace fennix::api {
namespace {

// A test message needs no more than the senders' own time-outs.
constexpr double kNotifyTestTimeout = 20;

}  // namespace

void route_health_sources(Handler& h) { h._json(h.app().health->listing()); }

void route_health_check(Handler& h) {
  // "running" is true either way; "started" tells whether this call began the check.
  const bool started = h.app().health->start(true);
  h._json({{"ok", true}, {"running", true}, {"started", started}});
}

void route_notify_test(Handler& h) {
  const Json settings = h.app().store->get_settings();
  const std::vector<std::string_view> ways = notify::channels(settings);
  if (ways.empty()) {
    h._error("还没有设置通知方式：先填写 Webhook，或收件邮箱和 SMTP 服务器，保存后再发测试通知",
             200);
    return;
  }
  // Each way at once, so that a slow mail server does not hold up the webhook's answer.
  std::vector<std::future<health::ProbeResult>> tests;
  // The lambda refers to the local settings. That holds because a future from std::async waits in
  // its destructor, even if a get() below throws.
  for (std::string_view way : ways)
    tests.push_back(std::async(std::launch::async, [way, &settings] {
      return health::notify_probe(way, settings, kNotifyTestTimeout);
    }));
  Json results = Json::array();
  bool all_sent = true;
  for (size_t i = 0; i < ways.size(); ++i) {
    // Collected in the order of `ways`, so the answer takes as long as the slowest one.
    const health::ProbeResult sent = tests[i].get();
    const bool ok = sent.verdict.state == "ok";
    all_sent = all_sent && ok;
    results.push_back({{"channel", ways[i]}, {"ok", ok}, {"state", sent.verdict.state},
                       {"detail", sent.verdict.detail}});
  }
  h._json({{"ok", true},
           {"all_sent", all_sent},
           {"used", notify::channel(settings)},
           {"channels", std::move(results)}});
}

}  // namespace fennix::api
