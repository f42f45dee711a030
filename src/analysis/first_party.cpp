/*
 * Builds a card's first-party record from its leads and experiment, and later turns that record
 * into a lift for scoring. evidence_of joins the tally, the newest leads as signals and the
 * experiment's count changes as lines, and adds a warning when interest stays unpaid. lift_of
 * reads the counts, summary and warning back from that JSON by member name, so a name changed in
 * one must be changed in the other. The functions keep no state between calls.
 */
#include "analysis/first_party.h"

#include <fmt/format.h>

#include <algorithm>

#include "analysis/normalize.h"
#include "analysis/regions.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::first_party {
namespace {

constexpr size_t kQuoteLength = 240;
constexpr size_t kTitleLength = 200;

bool is_deposit(std::string_view vote) { return vote == kDeposit; }

std::string_view vote_label(std::string_view vote) {
  return is_deposit(vote) ? "愿意付定金，优先做" : "我想要，先看看";
}

// Whole days from the day of `since` to `today`; nothing when either cannot be read.
std::optional<long long> days_between(std::string_view since, std::string_view today) {
  // The first ten characters are the date, so the time of day does not count. A shorter or empty
  // string does not make substr throw, as position 0 is valid in it.
  std::optional<std::time_t> from = timefmt::parse_local(since.substr(0, 10));
  std::optional<std::time_t> to = timefmt::parse_local(today.substr(0, 10));
  if (!from || !to) return std::nullopt;
  // Local midnights an hour apart across a clock change still round to whole days.
  return (static_cast<long long>(*to - *from) + 43200) / 86400;
}

struct Kind {
  std::string_view name;  // "prepay", "reply"
  // Points at the count in Counted, so that one loop serves both kinds.
  long long Counted::*count;
  std::string_view verb;  // 预付, 回复
  std::string_view unit;  // 笔, 条
};
constexpr Kind kKinds[] = {{"prepay", &Counted::prepays, "预付", "笔"},
                           {"reply", &Counted::replies, "回复", "条"}};

// `added` is the change from the counts before; a count saved without its history has none.
Json line(const Kind& kind, long long count, std::optional<long long> added,
          std::string_view when) {
  // Three wordings: the bare count without a history, "+2" with the new total for a rise, and
  // "changed to" for a fall, where a plus sign would be wrong.
  std::string text =
      !added ? fmt::format("验证实验：{} {} {}", kind.verb, count, kind.unit)
      : *added > 0
          ? fmt::format("验证实验：{} +{} {}（共 {} {}）", kind.verb, *added, kind.unit, count,
                        kind.unit)
          : fmt::format("验证实验：{}改为 {} {}", kind.verb, count, kind.unit);
  return {{"kind", kind.name},
          {"count", count},
          {"added", added.value_or(count)},
          {"date", when.substr(0, 10)},
          {"text", std::move(text)}};
}

Json experiment_lines(const Experiment& experiment) {
  Json lines = Json::array();
  // Without kept changes, a line is written for each count above zero, dated by the last save.
  if (experiment.changes.empty()) {
    const Counted now{experiment.replies, experiment.prepays, experiment.updated_at};
    for (const Kind& kind : kKinds)
      if (now.*kind.count > 0)
        lines.push_back(line(kind, now.*kind.count, std::nullopt, now.recorded_at));
    return lines;
  }
  // Runs from the newest change to the oldest; testing before the decrement keeps the unsigned
  // index from wrapping below 0.
  for (size_t i = experiment.changes.size(); i-- > 0;) {
    const Counted& change = experiment.changes[i];
    // Each change is measured against the one before it, and the oldest against zero. Prepayments
    // saved as 1 and then 3 give "+2" first and "+1" below it; a kind whose count did not change
    // gets no line.
    const Counted before = i > 0 ? experiment.changes[i - 1] : Counted{};
    for (const Kind& kind : kKinds)
      if (change.*kind.count != before.*kind.count)
        lines.push_back(line(kind, change.*kind.count, change.*kind.count - before.*kind.count,
                             change.recorded_at));
  }
  return lines;
}

}  // namespace

Json lead_signal(const Lead& lead) {
  const std::string quote = text::cut(text::clean(lead.need), kQuoteLength);
  const std::string date = lead.created_at.substr(0, 10);
  const bool deposit = is_deposit(lead.vote);
  Json sig = Json::object();
  // This and dedupe_key come from the lead's own id, so deriving the signal again gives the same
  // two values.
  sig["id"] = fmt::format("sig-landing-{}", lead.id);
  sig["cluster"] = "first_party";
  sig["source"] = kSource;
  sig["region"] = regions::region_of(kSource, kPlatform);
  sig["platform"] = kPlatform;
  sig["url"] = "/l/" + text::url_encode(lead.opp_id);
  sig["date"] = date;
  sig["lang"] = "zh";
  sig["title"] = text::cut(fmt::format("落地页留资：{}", vote_label(lead.vote)), kTitleLength);
  sig["quote"] = quote;
  sig["quote_zh"] = "";
  sig["persona"] = "落地页访客";
  sig["pain"] = text::cut(quote, 200);
  sig["pain_zh"] = text::cut(quote, 200);
  sig["workaround"] = "";
  sig["money_signal"] = vote_label(lead.vote);
  sig["money_level"] = deposit ? "L3_paying" : "L2_explicit_wtp";
  sig["frequency"] = "unknown";
  sig["audience_hint"] = "";
  sig["ai_fit"] = "B";
  sig["confidence"] = "high";
  sig["notes"] = fmt::format("{}：访客在这张卡的验证落地页上留下的意向", kMark);
  sig["collected_at"] = date;
  sig["status"] = "new";
  sig["dedupe_key"] = fmt::format("landing-lead-{}", lead.id);
  // Computed from the members set above, so it has to follow them.
  sig["signal_score"] = normalize::signal_score(sig);
  sig["first_party"] = true;
  return sig;
}

std::string summary_text(long long leads, long long deposits, long long prepays) {
  return fmt::format("已有 {} 个留资、{} 个愿付定金、{} 笔预付", leads, deposits, prepays);
}

Json evidence_of(const LeadTally& tally, const std::vector<Lead>& newest,
                 const std::optional<Experiment>& experiment, std::string_view today) {
  // A missing experiment or a negative count is taken as 0.
  const long long replies = experiment ? std::max(0LL, experiment->replies) : 0;
  const long long prepays = experiment ? std::max(0LL, experiment->prepays) : 0;
  if (tally.leads == 0 && replies == 0 && prepays == 0) return nullptr;

  const long long deposits = tally.deposits;
  // The deposits must be counted among the same leads: 5 leads with 2 deposits leave 3 wants.
  const long long wants = tally.leads - deposits;
  Json signals = Json::array();
  for (const Lead& lead : newest) {
    // Takes the leads in the order given, so the caller has to sort them newest first.
    if (signals.size() == kSignalsListed) break;
    signals.push_back(lead_signal(lead));
  }
  Json lines = experiment ? experiment_lines(*experiment) : Json::array();

  Json out = Json::object();
  out["leads"] = tally.leads;
  out["wants"] = wants;
  out["deposits"] = deposits;
  out["replies"] = replies;
  out["prepays"] = prepays;
  out["signals"] = std::move(signals);
  out["lines"] = std::move(lines);
  out["summary"] = summary_text(tally.leads, deposits, prepays);
  std::optional<long long> age = days_between(tally.first_want, today);
  // Three wants with the oldest 14 days back and nothing paid give the warning; at 13 days, or
  // with one deposit, they do not. When either date cannot be read there is no age and so no
  // warning.
  if (wants >= kWantsWarned && deposits + prepays == 0 && age && *age >= kWarnAfterDays)
    out["warning"] = fmt::format(
        "已有 {} 个「我想要」，最早一个已过 {} 天，仍没有人付定金或预付：兴趣还不等于付费，"
        "先报价、收预付再投入开发",
        wants, *age);
  return out;
}

void withhold(Json& card) {
  // Erasing by key throws on a value that is not an object.
  if (!card.is_object()) return;
  card.erase("first_party");
  card.erase("first_party_reasons");
}

Lift lift_of(const Json& evidence, int pay, std::string_view money_level) {
  Lift lift;
  lift.money_level = std::string(money_level);
  if (!evidence.is_object()) return lift;
  const long long wants = json::integer(evidence, "wants", 0);
  const long long paid =
      json::integer(evidence, "deposits", 0) + json::integer(evidence, "prepays", 0);

  lift.reasons.push_back(fmt::format("{}：{}（另有 {} 条回复；不计入抓取的公开信号）", kMark,
                                     json::str(evidence, "summary"),
                                     json::integer(evidence, "replies", 0)));
  // Paid evidence takes this branch alone, however many wants there are, as its floor is the
  // higher one.
  if (paid > 0) {
    lift.money_level = "L3_paying";
    lift.build_now = paid >= kPaidForBuildNow;
    // The floor is set only when it raises the score. One deposit lifts a pay of 5 to 8; a pay of
    // 9 leaves pay_floor at 0, while the money level and build_now still change.
    if (pay < kPaidPayFloor) {
      lift.pay_floor = kPaidPayFloor;
      lift.reasons.push_back(fmt::format(
          "有人愿付定金或已预付：付费意愿从 {} 提到 {}（规则：{} 个定金或预付，付费意愿至少 {}）",
          pay, kPaidPayFloor, kPaidForBuildNow, kPaidPayFloor));
    }
  } else if (wants > 0) {
    // A card already at L3_paying keeps its level, since wants must not lower it.
    if (lift.money_level != "L3_paying") lift.money_level = "L2_explicit_wtp";
    // Two wants lift a pay of 4 to 6; a single want changes only the money level.
    if (wants >= kWantsForFloor && pay < kWantPayFloor) {
      lift.pay_floor = kWantPayFloor;
      lift.reasons.push_back(fmt::format(
          "{} 个「我想要」：付费意愿从 {} 提到 {}（规则：{} 个想要，付费意愿至少 {}；定金才到 {}）",
          wants, pay, kWantPayFloor, kWantsForFloor, kWantPayFloor, kPaidPayFloor));
    }
  }
  // The warning is passed on as a reason only; it lowers neither the floor nor the level.
  if (std::string warning = json::str(evidence, "warning"); !warning.empty())
    lift.reasons.push_back("警告：" + warning);
  return lift;
}

}  // namespace fennix::first_party
