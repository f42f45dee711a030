// Collectors of the English-language platforms: the Hacker News search API, the Arctic Shift
// archive of Reddit, the US App Store review feeds, the GitHub issue search and product feeds.
// Each follows the collector contract of collectors.h, keeps no state between calls and is
// safe to run beside the others.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "collect/collectors.h"

namespace fennix::collectors {

struct RedditTarget {
  std::string subreddit;
  std::string query;
};
struct App {
  std::string name;
  std::string id;  // numeric App Store id
};

extern const std::vector<std::string> HN_QUERIES;
extern const std::vector<RedditTarget> REDDIT_TARGETS;
extern const std::vector<App> APPSTORE_APPS;
extern const std::vector<std::string> GITHUB_QUERIES;

// Keywords replace the queries; 4 queries per call, rotated.
CollectResult collect_hn(int limit = 40, const std::vector<std::string>& keywords = {},
                         const std::string& since = "", int rotation = 0);
// Up to two ASCII keywords add targets; 6 targets per call, rotated by rotation x 6; failing
// targets are retried with back-off.
CollectResult collect_reddit(int limit = 40, const std::vector<std::string>& keywords = {},
                             const std::string& since = "", int rotation = 0);
// 1-2 star reviews of 9 apps per call, rotated by rotation x 9; keywords are not used.
CollectResult collect_appstore(int limit = 40, const std::vector<std::string>& keywords = {},
                               const std::string& since = "", int rotation = 0);
// Keywords replace the queries; 3 queries per call, no rotation.
CollectResult collect_github(int limit = 30, const std::vector<std::string>& keywords = {},
                             const std::string& since = "", int rotation = 0);
// The Product Hunt feed; keywords and rotation are not used.
CollectResult collect_rss(int limit = 30, const std::vector<std::string>& keywords = {},
                          const std::string& since = "", int rotation = 0);

}  // namespace fennix::collectors
