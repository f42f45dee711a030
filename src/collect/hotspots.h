// Hot topics: what is hot today in China and abroad (Baidu's hot board, the Hacker News front
// page, five news and product feeds, web-search supplements), filtered for a business angle and
// turned into money-making ideas from fixed templates, without any model. The gathered lists are
// cached for six hours in one process-wide slot.
//
// Thread-safety: every function may be called from many threads. The cache slot is read and
// replaced as a whole under a lock; gathering runs outside it, so two callers that both find it
// stale may both gather and the later one wins. Nothing here throws: a failing reader
// contributes nothing and its message lands in `errors`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::hotspots {

struct HotItem {
  std::string title;
  std::string url;
  std::string source;
  std::string region;  // "cn" or "intl"
  long long heat = 0;  // Hacker News points; 0 elsewhere
  std::string summary;
};
void to_json(Json& j, const HotItem& item);

// The five template texts of an idea; `product` may hold "{who}".
struct IdeaTemplate {
  std::string_view category;
  std::string_view product;
  std::string_view who;
  std::string_view pricing;
  std::string_view form;
  std::string_view first;
};

inline constexpr double kCacheSeconds = 21600;

// {ok, generated_at, cn, intl, errors}: at most 10 items per region. Served from the cache unless
// forced or older than six hours. A gathering in which every reader failed is returned but not
// cached, so the next call tries again; `errors` names each reader that failed.
Json collect(bool force = false);
// Empties the cache (tests, and a caller that wants the next call to gather).
void clear_cache();

// Whether a Chinese hot item has a business angle.
bool _business_ok(std::string_view title, std::string_view summary);
// The first category whose words occur in the lower-cased text, else the "通用服务" template.
IdeaTemplate _classify(std::string_view text);

// At most `limit` ideas, Chinese and international interleaved.
Json build_ideas(const Json& hot, size_t limit = 6);

// {ok, generated_at, cn, intl, ideas, related_count, selected, errors}.
Json build_hot_brief(const Store& store, const Json& settings, bool force = false);

// The words of an idea title that relate it to signals: ASCII letter runs of 4 or more, CJK runs
// in pieces of at most 4 (a one-character leftover dropped).
std::vector<std::string> idea_words(std::string_view title);

}  // namespace fennix::hotspots
