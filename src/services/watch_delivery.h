// Delivery of the owner's watch-rule matches through the owner's notification channel (the
// webhook or the mail of notify.h): an "instant" rule's waiting matches go out at the next round,
// one message per rule; a "daily" rule's once a day, from the hour of the setting
// `watch_digest_hour` (local time), and only when it matched something since its last digest.
// A message lists at most kListed matches and says how many more there are. A failed send is
// tried again after each of kRetryWaits and then recorded as failed with its reason; the
// outcome of each send stays in the store (store/watch_store.h), so a restart loses nothing and
// a match is sent once. Site visitors' rules send nothing: their matches stay in their inbox.
// Rounds run from the background services; deliver_due is safe from any thread, but two
// rounds at once could send a batch twice, so only that loop calls it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "store/watch_store.h"

namespace fennix {
class Store;
}

namespace fennix::watch {

inline constexpr size_t kListed = 10;
// Seconds before the first, second and third retry of a failed send.
inline constexpr std::array<int, 3> kRetryWaits{60, 300, 1800};
inline constexpr int kDefaultDigestHour = 9;

// "Tolvane · 提醒：{rule name}".
std::string message_title(const store::WatchRule& rule);
// `count` matches, of which `shown` (oldest first) are listed with title, platform, money level
// in words and link, at most kListed, then 「另有 N 条」 for the rest.
std::string message_body(const store::WatchRule& rule, const std::vector<store::WatchMatch>& shown,
                         long long count);

// One round at the process clock's time. Database and send failures are logged, never thrown.
void deliver_due(Store& store);

}  // namespace fennix::watch
