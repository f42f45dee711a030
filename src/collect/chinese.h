// Collectors of the Chinese platforms: bilibili video search, the Juejin recommendation feed,
// the V2EX and sspai feeds, boards of a self-hosted RSSHub (RSSHUB_BASE), the Weibo and Douyin
// hot lists, Xiaohongshu notes found through web search, and the China App Store reviews (not a
// scan source). Each follows the collector contract of collectors.h and marks every signal it
// returns with region "cn".
//
// Hot-list and search entries are trend hints: low confidence, admitted without complaint
// words, hot-list scores capped at 25. Every collector is safe to run beside the others; the
// only shared state is the China App Store id cache, which is locked.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collectors.h"
#include "collect/websearch.h"

namespace fennix::collectors {

extern const std::vector<std::string> BILI_QUERIES;
extern const std::vector<std::string> BILI_PRODUCT_HINTS;    // case-sensitive substrings
extern const std::vector<std::string> BILI_COMPLAINT_HINTS;  // case-sensitive substrings
extern const std::vector<std::string> JUEJIN_CURSORS;
extern const std::vector<std::string> HOT_PLATFORM_WORDS;  // matched ignoring case
extern const std::vector<std::string> APPSTORE_CN_APPS;

// 3 of BILI_QUERIES per call, rotated; videos need a product word and a complaint word.
CollectResult collect_bilibili(int limit = 30, const std::vector<std::string>& keywords = {},
                               const std::string& since = "", int rotation = 0);
// One page of the recommendation feed; rotation picks the cursor.
CollectResult collect_juejin(int limit = 20, const std::vector<std::string>& keywords = {},
                             const std::string& since = "", int rotation = 0);
CollectResult collect_v2ex(int limit = 30, const std::vector<std::string>& keywords = {},
                           const std::string& since = "", int rotation = 0);
CollectResult collect_rss_cn(int limit = 30, const std::vector<std::string>& keywords = {},
                             const std::string& since = "", int rotation = 0);
// Without RSSHUB_BASE only a message saying how to enable it.
CollectResult collect_rsshub_cn(int limit = 20, const std::vector<std::string>& keywords = {},
                                const std::string& since = "", int rotation = 0);
// At most min(limit, 10) hot words that touch business topics.
CollectResult collect_weibo(int limit = 30, const std::vector<std::string>& keywords = {},
                            const std::string& since = "", int rotation = 0);
CollectResult collect_douyin(int limit = 30, const std::vector<std::string>& keywords = {},
                             const std::string& since = "", int rotation = 0);
// Keywords replace the default queries; only results on the Xiaohongshu domain are kept.
CollectResult collect_xiaohongshu(int limit = 20, const std::vector<std::string>& keywords = {},
                                  const std::string& since = "", int rotation = 0);
// 1-2 star reviews of 6 apps per call, rotated by rotation x 6.
CollectResult collect_appstore_cn(int limit = 40, const std::vector<std::string>& keywords = {},
                                  const std::string& since = "", int rotation = 0);

// The web search that collect_xiaohongshu runs: (query, limit, strict) -> results.
using WebSearch = std::function<std::vector<websearch::SearchResult>(std::string_view, int, bool)>;
CollectResult _collect_xiaohongshu(const WebSearch& search, int limit,
                                   const std::vector<std::string>& keywords);

// App name -> numeric App Store id, or the mark that no id was found. Entries are never
// removed. Safe for concurrent access from multiple threads.
class AppIdCache {
 public:
  // Outer nothing: the name was never looked up. Inner nothing: it was, without an id.
  std::optional<std::optional<std::string>> find(const std::string& name) const;
  // Keeps the first answer stored for a name.
  void remember(const std::string& name, std::optional<std::string> id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> ids_;
};

// The cache collect_appstore_cn fills for the life of the program.
AppIdCache& appstore_cn_ids();
CollectResult _collect_appstore_cn(AppIdCache& ids, int limit, const std::string& since,
                                   int rotation);

}  // namespace fennix::collectors
