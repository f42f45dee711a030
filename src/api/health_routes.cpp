#include "api/health_routes.h"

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
  const bool started = h.app().health->start(true);
  h._json({{"ok", true}, {"running", true}, {"started", started}});
}

void route_notify_test(Handler& h) {
  const Json settings = h.app().store->get_settings();
  if (notify::channel(settings).empty()) {
    h._error("还没有设置通知方式：先填写 Webhook，或收件邮箱和 SMTP 服务器，保存后再发测试通知",
             200);
    return;
  }
  const health::ProbeResult sent = health::notify_probe(settings, kNotifyTestTimeout);
  if (sent.verdict.state != "ok") {
    h._error(sent.verdict.detail, 200);
    return;
  }
  h._json({{"ok", true}, {"state", sent.verdict.state}, {"detail", sent.verdict.detail}});
}

}  // namespace fennix::api
