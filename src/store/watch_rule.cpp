/*
 * Reads, checks and applies the rules that pick signals for a user. A request body is merged into
 * a rule, rule_problem then reports the first thing wrong with it, and a RuleFilter built from the
 * rule parses its query once and tests signals against it. Reading does not validate, so a rule
 * must pass rule_problem before it is stored. The money levels are compared by their place in one
 * ordered list, which the check and the filter share.
 */
#include "store/watch_rule.h"

#include <algorithm>
#include <array>

#include "analysis/labels.h"
#include "store/signal_lister.h"
#include "util/text.h"

namespace fennix::store {
namespace {

constexpr size_t kNameChars = 40;
constexpr size_t kQueryChars = 200;
constexpr long long kTopScore = 100;

// The money levels from the weakest evidence of payment up.
constexpr std::array<std::string_view, 4> kMoneyOrder{"L0_rant", "L1_time_cost", "L2_explicit_wtp",
                                                      "L3_paying"};

// The fields the full-text index holds (store/search_index.cpp writes the same list).
constexpr std::array<const char*, 7> kMatchedFields{"title",   "quote",        "pain",    "pain_zh",
                                                    "persona", "money_signal", "platform"};

// Takes an array of strings or one comma-separated string, trims each id and drops empty and
// repeated ones, keeping the first order: "a, b,,a" gives a and b. Other kinds of value give an
// empty list, which means every source.
std::vector<std::string> sources_of(const Json& value) {
  std::vector<std::string> out;
  auto add = [&](std::string id) {
    id = text::trim(id);
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  if (value.is_array()) {
    for (const Json& item : value)
      if (item.is_string()) add(item.get<std::string>());
  } else if (value.is_string()) {
    for (const std::string& id : text::split(value.get<std::string>(), ",")) add(id);
  }
  return out;
}

}  // namespace

void WatchRule::read(const Json& body) {
  if (!body.is_object()) return;
  // A null counts as absent here, so it keeps the old text; an empty string does replace it.
  auto text_of = [&](const char* key, std::string& into) {
    if (body.contains(key) && !body[key].is_null()) into = text::trim(json::str(body, key));
  };
  text_of("name", name);
  text_of("query", query);
  text_of("min_money", min_money);
  text_of("region", region);
  text_of("delivery", delivery);
  // Unlike the text fields, a null is not passed over: it clears the list, and the rule then
  // follows every source.
  if (body.contains("sources")) sources = sources_of(body["sources"]);
  if (body.contains("min_score")) min_score = json::integer(body, "min_score", 0);
  if (body.contains("enabled")) {
    const Json& on = body["enabled"];
    // A value that is not a boolean is compared as text, and whatever differs from "0" switches
    // the rule on.
    enabled = on.is_boolean() ? on.get<bool>() : json::str(body, "enabled") != "0";
  }
  // Runs after the query is read, so a blank name takes the new query's text. A name already set
  // stays when only the query changes.
  name = text::cut(name.empty() ? query : name, kNameChars);
}

Json WatchRule::to_json() const {
  return {{"id", id},
          {"name", name},
          {"query", query},
          {"sources", sources},
          {"min_money", min_money},
          {"min_score", min_score},
          {"region", region},
          {"delivery", delivery},
          {"enabled", enabled},
          {"feed_key", feed_key},
          {"created_at", created_at},
          {"last_sent_at", last_sent_at},
          {"last_error", last_error}};
}

std::string rule_problem(const WatchRule& rule) {
  if (rule.query.empty()) return "请写要关注的词，例如：发票 对账";
  if (text::length(rule.query) > kQueryChars) return "关注的词太长：请控制在 200 字以内";
  signal_query::Parsed parsed = signal_query::parse(rule.query);
  if (!parsed.query) return parsed.error;
  // A query can parse and still hold no words; RuleFilter would match nothing with it, so it is
  // refused here.
  if (parsed.query->empty()) return "关注的词里没有能匹配的字：请写至少一个中文或英文词";
  for (const std::string& id : rule.sources)
    if (!labels::SOURCE.contains(id))
      return "未知的来源「" + text::cut(id, 40) + "」：请从列表里选来源，或留空表示全部来源";
  // The test is whether a rank exists, not its value: "L0_rant" has rank 0 and is valid.
  if (!rule.min_money.empty() && !money_rank(rule.min_money))
    return "付费线索的档位不对：请选 仅吐槽、耗时成本、愿意付费、已付费 之一，或留空";
  if (rule.min_score < 0 || rule.min_score > kTopScore) return "最低分要在 0 到 100 之间";
  if (!rule.region.empty() && rule.region != "cn" && rule.region != "intl")
    return "地区只能是 国内、国外，或留空表示都要";
  if (rule.delivery != "instant" && rule.delivery != "daily")
    return "提醒方式只能是「即时」或「每日摘要」";
  return "";
}

// The rank is the position in kMoneyOrder, so "L2_explicit_wtp" gives 2; reordering that list
// changes what every minimum admits.
std::optional<int> money_rank(std::string_view level) {
  auto at = std::find(kMoneyOrder.begin(), kMoneyOrder.end(), level);
  if (at == kMoneyOrder.end()) return std::nullopt;
  return static_cast<int>(at - kMoneyOrder.begin());
}

signal_query::Document match_text(const Json& sig) {
  std::array<std::string, kMatchedFields.size()> texts;
  std::array<std::string_view, kMatchedFields.size()> views;
  // Each view is taken from the string already stored in texts, not from the temporary that
  // json::str returns.
  for (size_t i = 0; i < texts.size(); ++i) views[i] = texts[i] = json::str(sig, kMatchedFields[i]);
  return signal_query::Document(views);
}

RuleFilter::RuleFilter(const WatchRule& rule)
    : sources_(rule.sources),
      min_money_(rule.min_money.empty() ? std::nullopt : money_rank(rule.min_money)),
      min_score_(rule.min_score),
      region_(rule.region) {
  signal_query::Parsed parsed = signal_query::parse(rule.query);
  // query_ stays empty for a query that fails to parse or has no words, and admits then refuses
  // every signal.
  if (parsed.query && !parsed.query->empty()) query_ = std::move(parsed.query);
}

// The plain field filters run first and the word match last, so a signal they refuse costs no text
// matching.
bool RuleFilter::admits(const Json& sig, const signal_query::Document& text) const {
  if (!query_) return false;
  if (!sources_.empty() &&
      std::find(sources_.begin(), sources_.end(), json::str(sig, "source")) == sources_.end())
    return false;
  // A signal with an unknown level ranks -1, so even a minimum of "L0_rant" (0) refuses it;
  // without a minimum the level is not looked at.
  if (min_money_ && money_rank(json::str(sig, "money_level")).value_or(-1) < *min_money_)
    return false;
  if (json::integer(sig, "signal_score", 0) < min_score_) return false;
  if (!region_.empty() && listed_region(sig) != region_) return false;
  return signal_query::matches(*query_, text);
}

}  // namespace fennix::store
