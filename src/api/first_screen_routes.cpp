#include "api/first_screen_routes.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string_view>

#include "api/handler.h"
#include "api/lan_routes.h"
#include "app/fennix_app.h"
#include "daily/gaps.h"
#include "daily/trends.h"
#include "store/store.h"
#include "util/mail.h"
#include "util/secrets.h"
#include "util/text.h"

namespace fennix::api {
namespace {

// Longer values are refused: every later first screen would carry them.
constexpr size_t kMaxSettingLength = 4000;

// What is wrong with a setting's new value in the user's words, or "" when it can be stored.
std::string setting_problem(std::string_view key, const Json& value) {
  const std::string text =
      text::trim(value.is_string() ? value.get<std::string>() : json::dump(value));
  if (key == "notify_email_to" && !text.empty()) return mail::parse_recipients(text).error;
  if (key == "watch_digest_hour") {
    int hour = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hour);
    if (ec != std::errc() || end != text.data() + text.size() || hour < 0 || hour > 23)
      return "每日摘要的时间要写 0 到 23 之间的整点，例如 9";
  }
  return "";
}

// The protected settings are the secrets: never shown in the clear.
bool is_secret(std::string_view key) {
  for (auto k : store::PROTECTED_SETTINGS)
    if (k == key) return true;
  return false;
}

// What a site visitor's interface reads of the owner's settings: the look of the program and
// the defaults of a scan form. Everything else (mail and model addresses, keywords, schedules,
// the access code) is the owner's.
constexpr std::array<std::string_view, 10> kVisitorSettings{
    "brand_name",      "brand_slogan", "brand_logo",      "theme",           "accent",
    "fennix_template", "scan_limit",   "external_report", "onboarding_done", "tos_accepted"};

// What a site visitor may see of the library: the first-run sample, not what the owner's scans
// found.
SignalQuery visitor_signals() {
  SignalQuery query;
  query.without_scan = true;
  return query;
}

// The counts and card trends recomputed over what a visitor sees, the owner's own lists emptied.
void narrow_for_visitor(Json& payload, const Store& store) {
  const Json counts = store.signal_counts(visitor_signals());
  Json stats = payload["stats"];
  for (const char* key : {"high_confidence", "paying_signals"}) stats[key] = counts[key];
  stats["signals"] = counts["total"];
  payload["stats"] = std::move(stats);
  trends::mark_states(payload["opportunities"], trends::of_library(store, true));
  gaps::mark_gaps(payload["opportunities"], *gaps::of_library(store, true));
  payload["scans"] = Json::array();
  payload["reports"] = Json::array();
  // Where the server keeps its files is none of a visitor's business.
  Json& app = payload["app"];
  for (const char* path : {"data_dir", "report_dir", "db_path"}) app.erase(path);
  payload["intel"]["extra"] = "";
  payload["latest_scan"] = nullptr;
  payload["experiments"] = Json::object();
  payload["first_run"] = false;
}

}  // namespace

Json settings_for_caller(const Json& settings, bool owner) {
  if (!owner) {
    Json out = Json::object();
    for (std::string_view key : kVisitorSettings)
      if (const Json& value = json::member(settings, key); !value.is_null())
        out[std::string(key)] = value;
    return out;
  }
  Json out = settings;
  for (auto key : store::PROTECTED_SETTINGS) {
    std::string k(key);
    if (out.contains(k)) out[k] = secrets::mask(json::str(out, k));
  }
  return out;
}

void route_bootstrap(Handler& h) {
  const bool owner = !h.app().site_mode || h.is_owner();
  FirstScreen screen = h.app().bootstrap(owner ? SignalQuery() : visitor_signals(), owner);
  Json& payload = screen.fields;
  payload["settings"] = settings_for_caller(payload["settings"], owner);
  payload["lan"] = lan_for_caller(payload["lan"], owner);
  if (h.app().site_mode) {
    payload["site_mode"] = true;
    payload["owner_view"] = owner;
    if (!owner) narrow_for_visitor(payload, *h.app().store);
    payload["customer_view"] = !owner;
  }
  h._send(200, screen.dump());
}

void route_settings(Handler& h) {
  const Json& sent = json::member(h._body(), "settings");
  Json values = Json::object();
  if (sent.is_object()) {
    // A secret sent back as the mask we showed is unchanged, not a new value.
    Json current = h.app().store->get_settings();
    for (const auto& [key, value] : sent.items()) {
      if (is_secret(key) && value.is_string() &&
          secrets::is_mask_of(value.get_ref<const std::string&>(), json::str(current, key)))
        continue;
      size_t length =
          text::length(value.is_string() ? value.get_ref<const std::string&>() : json::dump(value));
      if (length > kMaxSettingLength) {
        h._error(fmt::format("「{}」的内容太长（{} 个字符），最多 {} 个字符；请缩短后再保存",
                             text::cut(key, 40), length, kMaxSettingLength));
        return;
      }
      if (std::string problem = setting_problem(key, value); !problem.empty()) {
        h._error(problem);
        return;
      }
      values[key] = value;
    }
  }
  h.app().store->set_settings(values);
  h._json({{"ok", true}, {"settings", settings_for_caller(h.app().store->get_settings(), true)}});
}

}  // namespace fennix::api
