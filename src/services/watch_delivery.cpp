#include "services/watch_delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "analysis/labels.h"
#include "services/notify.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::watch {
namespace {

constexpr size_t kTitleChars = 80;
constexpr const char* kNoChannel =
    "没有设置通知方式：请在「设置 → 通知」填写 Webhook 地址，或收件人邮箱和 SMTP 服务器";

int digest_hour(const Json& settings) {
  try {
    return std::clamp(std::stoi(json::str(settings, "watch_digest_hour")), 0, 23);
  } catch (const std::exception&) {
    return kDefaultDigestHour;
  }
}

int local_hour(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour;
}

void send(store::WatchStore& watch, const Json& settings, const store::DueMatches& batch,
          std::time_t now) {
  const std::string title = message_title(batch.rule);
  notify::Delivery sent =
      notify::deliver(settings, title, message_body(batch.rule, batch.shown, batch.count));
  if (sent.channel.empty()) sent.error = kNoChannel;
  if (sent.error.empty()) {
    watch.mark_sent(batch, timefmt::local(now));
    return;
  }
  const size_t tried = static_cast<size_t>(batch.attempts);
  std::optional<std::string> retry;
  if (!sent.channel.empty() && tried < kRetryWaits.size())
    retry = timefmt::local(now + kRetryWaits[tried]);
  watch.mark_failed(batch, sent.error, retry);
  say(fmt::format("[watch] 规则 {} 的提醒发送失败（{}）：{}{}", batch.rule.id, sent.channel,
                  sent.error, retry ? "，稍后重试" : "，不再重试"));
}

}  // namespace

std::string message_title(const store::WatchRule& rule) { return "Tolvane · 提醒：" + rule.name; }

std::string message_body(const store::WatchRule& rule, const std::vector<store::WatchMatch>& shown,
                         long long count) {
  std::string out = rule.delivery == "daily"
                        ? fmt::format("今日摘要：「{}」有 {} 条新信号", rule.query, count)
                        : fmt::format("「{}」有 {} 条新信号", rule.query, count);
  const size_t listed = std::min(shown.size(), kListed);
  for (size_t i = 0; i < listed; ++i) {
    const store::WatchMatch& m = shown[i];
    const std::string title =
        text::trim(m.title).empty() ? "（无标题）" : text::cut(m.title, kTitleChars);
    out += fmt::format("\n\n{}. {}\n{} · {}", i + 1, title,
                       m.platform.empty() ? labels::source("") : m.platform,
                       labels::money(m.money_level));
    if (!m.url.empty()) out += "\n" + m.url;
  }
  if (count > static_cast<long long>(listed))
    out += fmt::format("\n\n另有 {} 条，打开 Tolvane 的「提醒」查看全部。",
                       count - static_cast<long long>(listed));
  return out;
}

void deliver_due(Store& store) {
  try {
    const std::time_t now = clock().now();
    const std::string today = timefmt::local(now, timefmt::kDate);
    const Json settings = store.get_settings();
    const bool digest_time = local_hour(now) >= digest_hour(settings);
    store::WatchStore watch(store);
    for (const store::DueMatches& batch : watch.due(timefmt::local(now), kListed)) {
      // A digest waits for its hour; one that failed is tried again when its retry is due.
      if (batch.rule.delivery == "daily" && batch.attempts == 0 &&
          (!digest_time || batch.rule.digested_on == today))
        continue;
      send(watch, settings, batch, now);
    }
    // Today's digest round has run for every daily rule, whether it had anything to send.
    if (digest_time)
      for (const store::WatchRule& rule : watch.rules(store::kOwnerToken))
        if (rule.delivery == "daily" && rule.digested_on != today)
          watch.mark_digested(rule.id, today);
  } catch (const std::exception& e) {
    say(std::string("[watch] 发送提醒失败：") + e.what());
  }
}

}  // namespace fennix::watch
