#include "api/library_routes.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "store/store.h"
#include "util/json_text.h"
#include "util/text.h"

namespace fennix::api {
namespace {

constexpr size_t kPageSignals = 50;
// A page is drawn at once by the browser; a larger one is cut to this.
constexpr size_t kMostPageSignals = 500;
// Characters kept of the search words.
constexpr size_t kWordsKept = 200;

// The parameter as a count; `fallback` when absent, nothing when it is no count.
std::optional<size_t> count_of(const Handler& h, std::string_view name, size_t fallback) {
  if (!h.has_query(name)) return fallback;
  const std::string value = h.query(name);
  size_t n = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

}  // namespace

void route_signals(Handler& h) {
  const std::optional<size_t> offset = count_of(h, "offset", 0);
  const std::optional<size_t> limit = count_of(h, "limit", kPageSignals);
  if (!offset || !limit) {
    h._error(fmt::format("翻页参数「{}」应是不小于 0 的整数：请刷新本页后再翻页",
                         offset ? "limit" : "offset"));
    return;
  }
  SignalQuery query;
  query.source = h.query("source");
  query.region = h.query("region");
  query.money = h.query("money");
  query.status = h.query("status");
  query.words = text::cut(h.query("q"), kWordsKept);
  query.without_scan = h.app().site_mode && !h.is_owner();
  const size_t shown = std::min(*limit, kMostPageSignals);
  SignalPage page = h.app().store->signal_page(query, *offset, shown);
  const Json fields = {{"ok", true},
                       {"signals", nullptr},
                       {"total", page.total},
                       {"offset", *offset},
                       {"limit", shown}};
  h._send(200, json::dump_with(fields, "signals", to_json_text(page.signals)));
}

}  // namespace fennix::api
