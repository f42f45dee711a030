#include "api/signal_search_routes.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "http/static_files.h"
#include "store/store.h"
#include "util/csv.h"
#include "util/json_text.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::api {
namespace {

constexpr size_t kDefaultLimit = 50, kMaxLimit = 200;
// An export holds every match up to this many rows, so that one request stays bounded.
constexpr size_t kMaxExported = 100000;

// Strongest first, so that a minimum takes the level and those before it.
constexpr std::array<std::string_view, 5> kMoneyLevels = {"L3_paying", "L2_explicit_wtp",
                                                          "L1_time_cost", "L0_rant", "none"};

std::optional<size_t> money_index(std::string_view level) {
  for (size_t i = 0; i < kMoneyLevels.size(); ++i)
    if (text::ascii_iequals(kMoneyLevels[i], level) ||
        (level.size() == 2 && i < 4 && text::ascii_iequals(kMoneyLevels[i].substr(0, 2), level)))
      return i;
  return std::nullopt;
}

// "L2" or "L2_explicit_wtp" is that level; "L2+" is that level or a stronger one.
bool parse_money(std::string_view text, std::vector<std::string>& levels) {
  const bool minimum = text.ends_with('+');
  std::optional<size_t> at = money_index(minimum ? text.substr(0, text.size() - 1) : text);
  if (!at) return false;
  for (size_t i = minimum ? 0 : *at; i <= *at; ++i) levels.emplace_back(kMoneyLevels[i]);
  return true;
}

bool is_date(const std::string& text) {
  return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
         timefmt::parse_local(text).has_value();
}

std::optional<long long> whole_number(const std::string& text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// The search the address asks for, or the Chinese message saying what in it is wrong.
std::optional<SignalSearch> search_of(Handler& h, std::string& error) {
  SignalSearch s;
  signal_query::Parsed parsed = signal_query::parse(h.query("q"));
  if (!parsed.query) {
    error = parsed.error;
    return std::nullopt;
  }
  s.query = std::move(*parsed.query);
  s.source = text::trim(h.query("source"));
  s.status = text::trim(h.query("status"));
  s.region = text::trim(h.query("region"));
  if (!s.region.empty() && s.region != "cn" && s.region != "intl") {
    error = "region 只能是 cn（国内）或 intl（国外）";
    return std::nullopt;
  }
  if (std::string money = text::trim(h.query("money"));
      !money.empty() && !parse_money(money, s.money_levels)) {
    error =
        "money 只能是 L3_paying、L2_explicit_wtp、L1_time_cost、L0_rant、none 之一（可简写为 "
        "L3…L0），加 + 表示至少这一级，例如 L2+";
    return std::nullopt;
  }
  s.from = text::trim(h.query("from"));
  s.to = text::trim(h.query("to"));
  if ((!s.from.empty() && !is_date(s.from)) || (!s.to.empty() && !is_date(s.to))) {
    error = "日期要写成 2026-03-01 这样的格式";
    return std::nullopt;
  }
  if (!s.from.empty() && !s.to.empty() && s.from > s.to) {
    error = "开始日期不能晚于结束日期";
    return std::nullopt;
  }
  const std::string sort = text::trim(h.query("sort"));
  if (sort == "date") {
    s.sort = SignalSearch::Sort::date;
  } else if (sort == "score") {
    s.sort = SignalSearch::Sort::score;
  } else if (!sort.empty() && sort != "relevance") {
    error = "sort 只能是 relevance（相关度）、date（最新）或 score（评分）";
    return std::nullopt;
  }
  std::optional<long long> offset = h.has_query("offset") ? whole_number(h.query("offset")) : 0;
  std::optional<long long> limit =
      h.has_query("limit") ? whole_number(h.query("limit")) : static_cast<long long>(kDefaultLimit);
  if (!offset || !limit || *limit == 0) {
    error = "offset 要写 0 或正整数，limit 要写 1 到 200 的整数";
    return std::nullopt;
  }
  s.offset = static_cast<size_t>(*offset);
  s.limit = std::min(static_cast<size_t>(*limit), kMaxLimit);
  if (h.has_query("group")) {
    s.group = whole_number(h.query("group"));
    if (!s.group) {
      error = "group 要写相似组的编号（搜索结果里的 group_id）";
      return std::nullopt;
    }
  }
  // Without `samples` the first run's samples step aside as they do from the first screen.
  if (const std::string samples = h.query("samples"); !samples.empty()) s.samples = samples != "0";
  s.shared_only = h.app().site_mode && !h.is_owner();
  return s;
}

// The listed record with the hit's group, its count and its snippet added.
void append_hit(std::string& out, const SignalHit& hit) {
  out.append(hit.json, 0, hit.json.size() - 1);
  out += fmt::format(R"(,"group_id":{},"similar":{},"snippet":[)", hit.group_id, hit.similar);
  for (size_t i = 0; i < hit.snippet.size(); ++i) {
    if (i) out += ',';
    json::append_string(out, hit.snippet[i]);
  }
  out += "]}";
}

}  // namespace

void route_signals_search(Handler& h) {
  std::string error;
  std::optional<SignalSearch> search = search_of(h, error);
  if (!search) {
    h._error(error, 400);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  SearchPage page = h.app().store->search_signals(*search);
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::string out = fmt::format(R"({{"ok":true,"total":{},"signals":[)", page.total);
  for (size_t i = 0; i < page.hits.size(); ++i) {
    if (i) out += ',';
    append_hit(out, page.hits[i]);
  }
  out += R"(],"facets":)";
  json::append_value(out, page.facets);
  out += fmt::format(R"(,"took_ms":{:.1f}}})", took.count());
  h._send(200, out);
}

void route_signals_export(Handler& h) {
  std::string error;
  std::optional<SignalSearch> search = search_of(h, error);
  if (!search) {
    h._error(error, 400);
    return;
  }
  search->offset = 0;
  search->limit = kMaxExported;
  const SearchPage page = h.app().store->search_signals(*search);
  static constexpr std::array<const char*, 13> kColumns = {
      "id",     "date",  "source", "platform", "region",       "money_level", "signal_score",
      "status", "title", "quote",  "pain_zh",  "money_signal", "url"};
  std::string out(csv::kBom);
  std::vector<std::string> cells(kColumns.begin(), kColumns.end());
  cells.insert(cells.end(), {"group_id", "similar"});
  out += csv::row(cells);
  for (const SignalHit& hit : page.hits) {
    std::optional<Json> sig = json::parse(hit.json);
    if (!sig) continue;
    cells.clear();
    for (const char* column : kColumns) cells.push_back(json::str(*sig, column));
    cells.push_back(std::to_string(hit.group_id));
    cells.push_back(std::to_string(hit.similar));
    out += csv::row(cells);
  }
  const std::string name = "Tolvane信号-" + timefmt::now(timefmt::kStampMinute) + ".csv";
  h._send(200, out, "text/csv; charset=utf-8",
          {{"Content-Disposition", http::attachment_disposition(name)}});
}

}  // namespace fennix::api
