// The collector toolkit: the source table, the dispatcher every scan calls, the construction
// of one Signal record from a post, the heuristics that decide whether text expresses a need
// and how it grades, and the HTTP helpers every collector fetches through.
//
// A collector reads one outside service and returns the signals it found plus one Chinese
// message per failed request; it never throws. The toolkit keeps no mutable state, so every
// function here is safe to call from many threads at once.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/http_client.h"
#include "util/json.h"

namespace fennix::collectors {

// What every collector returns: signals already de-duplicated and cut to the limit, and the
// failure messages (as a rule one per failed request).
struct CollectResult {
  std::vector<Json> signals;
  std::vector<std::string> errors;
  // Entries the answers held before any need filter: how a health probe tells a quiet answer
  // from one it could not read.
  size_t read = 0;
  // The source needs setting up first (its one error says how); no request went out.
  bool unconfigured = false;
};

// The collector contract. Empty `keywords` and empty `since` (a "%Y-%m-%d" date) mean absent;
// `rotation` is the scan round counter that shifts each collector's fixed lists.
using Collector = CollectResult (*)(int limit, const std::vector<std::string>& keywords,
                                    const std::string& since, int rotation);

struct Source {
  std::string_view id;
  std::string_view name;
  std::string_view desc;
  Collector fn;
  bool on_by_default;       // pre-selected, used by automatic scans and interest collection
  std::string_view region;  // "intl" or "cn"
};

// Every source in the order of every source list the program shows or builds.
extern const std::array<Source, 13> SOURCES;

// The row of `id`, or nullptr.
const Source* find_source(std::string_view id);
// {id, name, desc, default, region} for every row, in table order.
Json source_meta();
// The ids of the sources on by default, in table order.
std::vector<std::string> default_source_ids();

// The only entry point for scans. An unknown id gives the single error "未知数据源: {id}";
// signals without a region get the row's region.
CollectResult collect(std::string_view source_id, int limit = 40,
                      const std::vector<std::string>& keywords = {}, const std::string& since = "",
                      int rotation = 0);

// The User-Agent every collector request carries.
inline constexpr std::string_view UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36 Fennix/1.0";

// ---- Heuristics -------------------------------------------------------------------------

// Script and style elements and every other tag become a space (with `tag_space` false, nothing),
// then character references are decoded ("I&#x27;d pay" reads "I'd pay"); whitespace collapsed.
std::string strip_html(std::string_view html, bool tag_space = true);
// At least 4 characters in U+4E00..U+9FFF and at least 12 % of the text's characters.
bool is_zh(std::string_view text);
// At least 25 characters and a complaint keyword.
bool looks_like_signal(std::string_view text);

struct Money {
  std::string level;     // "L3_paying", "L2_explicit_wtp", "L1_time_cost", "L0_rant", "none"
  std::string evidence;  // the collapsed text cut to 120 characters, or "无"
};
Money detect_money(std::string_view text);
// "A" (text work), "B" (integration / automation, or undecided), "C" (risky advice).
std::string detect_ai_fit(std::string_view text);
// "daily", "weekly", "monthly" or "unknown".
std::string detect_frequency(std::string_view text);

// ---- Records -----------------------------------------------------------------------------

// The Signal record for one post, or nothing when the text is not a signal. Without `force`
// title + " " + text must pass looks_like_signal; with it, it needs 10 characters. `extra`
// (an object) fills record fields that are still empty; it never overwrites. An empty `date`
// means today.
std::optional<Json> make_signal(std::string_view source, std::string_view platform,
                                std::string_view url, std::string_view date, std::string_view title,
                                std::string_view text, std::string_view persona = "",
                                std::string_view confidence = "medium", const Json& extra = {},
                                bool force = false);

// The first signal of each key (dedupe_key, or the id when the key is empty), in order.
std::vector<Json> _dedupe(const std::vector<Json>& signals);
// De-duplicated signals cut to `limit`, with the errors and the count of entries read: how
// every collector returns.
CollectResult _finish(std::vector<Json> signals, std::vector<std::string> errors, int limit,
                      size_t read = 0);

// ---- Shared collector helpers ------------------------------------------------------------

// The list started at element (k mod n), wrapping around; an empty list stays empty.
template <typename T>
std::vector<T> rotated(const std::vector<T>& list, long long k) {
  if (list.empty()) return {};
  const auto n = static_cast<long long>(list.size());
  const auto start = static_cast<size_t>(((k % n) + n) % n);
  std::vector<T> out(list.begin() + static_cast<std::ptrdiff_t>(start), list.end());
  out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

// The first `n` elements, or all when there are fewer.
template <typename T>
std::vector<T> first_n(std::vector<T> list, size_t n) {
  list.resize(std::min(list.size(), n));
  return list;
}

// Unix seconds of local midnight at the start of the `since` date; nothing when `since` is
// empty or does not parse.
std::optional<long long> since_moment(const std::string& since);
// True when `since` and `date` are both non-empty and the first 10 characters of `date` sort
// before the first 10 of `since`.
bool earlier_than_since(std::string_view date, const std::string& since);
// Form-encoded query string ("a=1&b=x+y"), keys in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// The array at obj[key]; a single object counts as a list of one, anything else as none.
std::vector<Json> list_field(const Json& obj, std::string_view key);
// The pause between two requests to one service (through the clock seam); none inside an
// http::ProbeScope, where no second request goes out.
void pause(double seconds);

// ---- HTTP ---------------------------------------------------------------------------------

// GET with the headers User-Agent = UA and Accept "*/*" (`headers` adds to them or replaces
// them by name), redirects followed, gzip bodies decoded. A failed request carries its error
// text (fit to follow "失败: ") and, when an answer arrived, its HTTP status.
http::Response _http_get(const std::string& url, double timeout = 25.0,
                         const http::Headers& headers = {});

struct JsonReply {
  Json value;
  std::string error;  // empty on success
  // The HTTP status; on failure only an error status (400 and above) counts, so a network
  // error, a time-out or an unreadable body leave 0.
  long status = 0;
  bool ok() const { return error.empty(); }
};
// _http_get, then the body as UTF-8 JSON (bad bytes replaced). A body that is not JSON fails.
JsonReply _http_json(const std::string& url, double timeout = 25.0,
                     const http::Headers& headers = {});
// POST of a JSON body with the same default headers plus Content-Type "application/json".
JsonReply _http_post_json(const std::string& url, const Json& body, double timeout = 25.0,
                          const http::Headers& headers = {});

// ---- Feeds ---------------------------------------------------------------------------------

struct Feed {
  std::string name;
  std::string url;
};
// How the feeds of one source become signals; in the formats "{name}" becomes the feed name.
struct FeedStyle {
  std::string_view source;
  std::string_view label;  // opens every failure: "{label} {name} 失败: {error}"
  std::string_view platform_fmt;
  std::string_view persona_fmt;
  std::string_view confidence;
  std::string_view region;
  double pause = 0.4;  // after each feed that was read
};
// Reads each feed (20 s), keeps the entries that pass the since test and makes signals of
// them (text = title + ". " + desc); a failed feed becomes one message and no pause.
CollectResult read_feeds(const std::vector<Feed>& feeds, const FeedStyle& style,
                         const std::string& since, int limit);
// read_feeds with label "RSS", platform = feed name and region = default_region.
CollectResult _collect_feeds(const std::vector<Feed>& feeds, std::string_view source,
                             std::string_view persona_fmt, std::string_view confidence,
                             const std::string& since, int limit,
                             std::string_view default_region = "intl");

}  // namespace fennix::collectors
