#include "api/trend_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "daily/gaps.h"
#include "daily/trends.h"
#include "util/text.h"

namespace fennix::api {
namespace {

// A keyword is a word or a short phrase; longer text finds nothing a shorter one would not.
constexpr size_t kMaxKeyword = 40;

// A site visitor who is not the owner counts only the signals the first screen shows them.
bool unscanned_only(Handler& h) { return h.app().site_mode && !h.is_owner(); }

}  // namespace

void route_trends(Handler& h) {
  h._json(trends::to_json(trends::of_library(*h.app().store, unscanned_only(h))));
}

void route_gaps(Handler& h) {
  h._json(gaps::to_json(*gaps::of_library(*h.app().store, unscanned_only(h))));
}

void route_keyword_trend(Handler& h) {
  const std::string q = text::clean(h.query("q"));
  if (q.empty()) return h._error("请输入要看的关键词，例如：发票");
  if (text::length(q) > kMaxKeyword)
    return h._error(fmt::format("关键词最多 {} 个字，请换个短一点的词", kMaxKeyword));
  const std::string weeks_text = h.has_query("weeks") ? h.query("weeks") : "12";
  size_t weeks = 0;
  const char* end = weeks_text.data() + weeks_text.size();
  if (std::from_chars(weeks_text.data(), end, weeks).ptr != end) weeks = 0;
  if (std::find(trends::kKeywordSpans.begin(), trends::kKeywordSpans.end(), weeks) ==
      trends::kKeywordSpans.end())
    return h._error("weeks 只能是 12 或 26（最近 12 周或 26 周）");
  h._json(trends::to_json(trends::of_keyword(*h.app().store, q, weeks, unscanned_only(h))));
}

}  // namespace fennix::api
