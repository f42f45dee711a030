// When a hot question to the assistant becomes an alert on the owner's channel (webhook or
// mail): at most once an hour per asker and a few times an hour in all, so that nobody can
// turn the owner's channel into a pager by asking. The alert carries the question with every
// link left out, so that it can never deliver an asker's link to the owner.
// LeadAlerts is safe for concurrent use and timed on the monotonic clock seam.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace fennix::api {

class LeadAlerts {
 public:
  static constexpr double kWindowSeconds = 3600;
  static constexpr int kPerWindow = 6;

  // Counts an alert for `asker` (who the request counts against) and answers true, or answers
  // false when the asker or everybody has used up the window.
  bool admit(const std::string& asker);

 private:
  std::mutex mu_;
  std::deque<double> sent_;                // times of the alerts in the window; GUARDED_BY(mu_)
  std::map<std::string, double> last_by_;  // each asker's last alert; GUARDED_BY(mu_)
};

// The question as an alert shows it: cleaned, links and bare addresses replaced by "[链接]",
// cut to `max_chars`.
std::string alert_text(std::string_view question, size_t max_chars);

}  // namespace fennix::api
