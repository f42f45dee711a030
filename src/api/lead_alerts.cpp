#include "api/lead_alerts.h"

#include "util/clock.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::api {

bool LeadAlerts::admit(const std::string& asker) {
  const double now = clock().monotonic();
  std::lock_guard<std::mutex> lock(mu_);
  while (!sent_.empty() && now - sent_.front() >= kWindowSeconds) sent_.pop_front();
  // Askers whose hour is over are forgotten, so the table never outgrows one window's alerts.
  for (auto it = last_by_.begin(); it != last_by_.end();)
    it = now - it->second >= kWindowSeconds ? last_by_.erase(it) : std::next(it);
  if (static_cast<int>(sent_.size()) >= kPerWindow || last_by_.count(asker)) return false;
  sent_.push_back(now);
  last_by_[asker] = now;
  return true;
}

std::string alert_text(std::string_view question, size_t max_chars) {
  // A scheme or "www." address, or a bare host name with a top-level domain, with its path.
  static const Regex kLink(
      R"((?:[a-z][a-z0-9+.-]*://|www\.)[\x21-\x7e]*|\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}\b(?:[/?#:][\x21-\x7e]*)?)");
  return text::cut(kLink.replace(text::clean(question), "[链接]"), max_chars);
}

}  // namespace fennix::api
