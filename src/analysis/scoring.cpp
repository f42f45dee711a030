/*
 * Scores a card: raw values become integers from 1 to 10, a weighted total, a gated verdict and a
 * grade. Both score_payload and sort_key go through evaluate, so without override scores a card is
 * sorted by the same verdict and total that its payload shows. The steps there have a fixed order,
 * since the first-party lift can change a score and the money level that the total and the gates
 * then read. Nothing is kept between calls.
 */
#include "analysis/scoring.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "analysis/first_party.h"
#include "util/text.h"

namespace fennix::scoring {

// The predicates read integers straight from the record, so they need normalised scores, which
// apply_gates supplies. Order affects only the list of reasons, as the strictest cap wins wherever
// it stands.
const std::array<Gate, 5> GATES = {{
    {[](const GateInput& in) { return in.total < 30; }, "kill",
     "总分 {total} < 30，投入产出比不足"},
    {[](const GateInput& in) { return in.scores["solo_feasibility"].get<int>() <= 3; }, "kill",
     "单人可行性 ≤ 3：一个人扛不住交付或获客"},
    {[](const GateInput& in) { return in.scores["pay_willingness"].get<int>() <= 2; },
     "validate_first", "付费意愿 ≤ 2：先做最小付费验证，别直接投入开发"},
    {[](const GateInput& in) { return in.scores["moat"].get<int>() <= 2; }, "validate_first",
     "护城河 ≤ 2：只能当现金流项目做，别当资产投入 6 个月"},
    {[](const GateInput& in) {
       return in.evidence_strength == "weak" && in.money_level != "L3_paying" &&
              in.money_level != "L2_explicit_wtp";
     },
     "watch", "证据弱且没有付费信号：只能观察"},
}};

namespace {

std::optional<double> read_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string s = text::trim(value.get_ref<const std::string&>());
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (begin != end && *begin == '+') ++begin;
  double x = 0;
  auto [stop, error] = std::from_chars(begin, end, x);
  // The number must fill the whole trimmed text: "7.5" is read, while "7/10" and an empty text are
  // not.
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return x;
}

// Ties are decided on the exact binary value, where x - floor(x) is exact: 2.5 is a tie, 2.51 not.
double round_half_even(double x) {
  double whole = std::floor(x);
  double fraction = x - whole;
  // A tie moves up only from an odd whole part, so 2.5 gives 2 and 3.5 gives 4.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return whole;
}

int score_of(const Json& raw, std::string_view key) {
  std::optional<double> x = read_number(json::member(raw, key));
  // from_chars also accepts "nan" and "inf", which have no integer value. Clamping before the cast
  // likewise keeps a huge number within int.
  if (!x || !std::isfinite(*x)) return 5;
  return static_cast<int>(std::clamp(round_half_even(*x), 1.0, 10.0));
}

// The weighted sum of normalised scores is a whole number of tenths.
int total_tenths(const Json& normalised) {
  // Summing integers keeps the total exact until the one division by 10: eight fives give 500
  // tenths, hence 50.0.
  int tenths = 0;
  for (std::string_view key : SCORE_KEYS) tenths += normalised[key].get<int>() * WEIGHTS.at(key);
  return tenths;
}

std::string_view verdict_of_total(double total) {
  // Relies on the rows running from the highest minimum down: 55 misses 60 and stops at 50,
  // "validate_first".
  for (const TotalVerdict& row : TOTAL_VERDICTS) {
    if (total >= row.min_total) return row.verdict;
  }
  return "kill";
}

struct Evaluation {
  Json scores;
  double total;
  GateResult gates;
  first_party::Lift lift;
};

// The card's own scores, lifted by its first-party evidence, through the gates.
Evaluation evaluate(const Json& opp, const Json& raw_scores) {
  Json scores = normalize_scores(raw_scores);
  first_party::Lift lift =
      first_party::lift_of(json::member(opp, "first_party"), scores["pay_willingness"].get<int>(),
                           json::str(opp, "money_level", "none"));
  // A floor of 0 leaves the score alone. Lifting 2 to 8 adds 12.0 to the total and also keeps the
  // payment gate from firing.
  if (lift.pay_floor > 0) scores["pay_willingness"] = lift.pay_floor;
  double total = compute_total(scores);
  std::string strength =
      json::str(json::member(opp, "evidence_check"), "evidence_strength", "medium");
  GateResult gates = apply_gates(scores, strength, lift.money_level, json::str(opp, "verdict"));
  // Every gate caps below "build_now", so the second run returns it only when no gate fires. A
  // card at "watch" or "kill" is never promoted here.
  if (lift.build_now && gates.final_verdict == "validate_first" &&
      apply_gates(scores, strength, lift.money_level, "build_now").final_verdict == "build_now") {
    gates.final_verdict = "build_now";
    lift.reasons.push_back("有人愿付定金或已预付，其他关卡都通过：先验证 → 立刻做");
  }
  return {std::move(scores), total, std::move(gates), std::move(lift)};
}

}  // namespace

Json normalize_scores(const Json& raw) {
  Json scores = Json::object();
  for (std::string_view key : SCORE_KEYS) scores[std::string(key)] = score_of(raw, key);
  return scores;
}

double compute_total(const Json& scores) { return total_tenths(normalize_scores(scores)) / 10.0; }

std::string grade_of(double total, std::string_view verdict) {
  for (const GradeRule& rule : GRADE_RULES) {
    if (rule.verdict == verdict) {
      return std::string(total >= rule.min_total ? rule.at_least : rule.below);
    }
  }
  return "C";
}

GateResult apply_gates(const Json& scores, std::string_view evidence_strength,
                       std::string_view money_level, std::string_view verdict) {
  Json normalised = normalize_scores(scores);
  double total = compute_total(normalised);
  GateInput input{normalised, total, evidence_strength, money_level};

  GateResult result;
  std::string_view cap;
  for (const Gate& gate : GATES) {
    if (!gate.fires(input)) continue;
    result.reasons.push_back(
        text::replace_all(gate.reason, "{total}", fmt::format("{:.1f}", total)));
    // Keeps the lowest-ranked cap among the gates that fired.
    if (cap.empty() || VERDICT_RANK.at(gate.cap) < VERDICT_RANK.at(cap)) cap = gate.cap;
  }

  std::string_view base = VERDICT_RANK.contains(verdict) ? verdict : verdict_of_total(total);
  // A cap can only lower: "validate_first" pulls down "build_now" but leaves "watch" as it is.
  bool capped = !cap.empty() && VERDICT_RANK.at(cap) < VERDICT_RANK.at(base);
  result.final_verdict = std::string(capped ? cap : base);
  return result;
}

Json score_payload(const Json& opp, const Json& override_scores) {
  // Override scores replace the card's own as a whole; a key they lack counts as 5, not as the
  // card's value.
  bool use_override = override_scores.is_object() && !override_scores.empty();
  Evaluation e = evaluate(opp, use_override ? override_scores : json::member(opp, "scores"));
  Json payload = Json::object();
  payload["scores"] = std::move(e.scores);
  payload["total"] = e.total;
  payload["grade"] = grade_of(e.total, e.gates.final_verdict);
  payload["final_verdict"] = e.gates.final_verdict;
  payload["gate_reasons"] = e.gates.reasons;
  payload["verdict_label"] = VERDICT_LABELS.at(e.gates.final_verdict);
  if (!e.lift.reasons.empty()) {
    payload["first_party_reasons"] = e.lift.reasons;
    payload["money_level"] = e.lift.money_level;
  }
  return payload;
}

std::pair<int, double> sort_key(const Json& opp) {
  Evaluation e = evaluate(opp, json::member(opp, "scores"));
  auto place = VERDICT_ORDER.find(e.gates.final_verdict);
  // The total is negated so that ascending order puts 72.0 before 65.0 within one verdict.
  return {place == VERDICT_ORDER.end() ? 4 : place->second, -e.total};
}

}  // namespace fennix::scoring
