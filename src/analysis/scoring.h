// The scorecard of an Opportunity: eight dimensions scored 1–10, a weighted total of 10.0–100.0,
// gates that can only lower the verdict, a grade bound to the verdict, and the order in which
// cards are listed everywhere. The weights favour one person plus AI earning a first payment
// fast. An Opportunity is a fennix::Json record. Pure functions, safe to call from any thread.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace fennix::scoring {

inline constexpr std::array<std::string_view, 8> SCORE_KEYS = {
    "pay_willingness", "supply_gap", "pain_frequency", "solo_feasibility",
    "ai_leverage",     "moat",       "speed_to_cash",  "distribution",
};

// Sums to 100.
inline const std::map<std::string_view, int> WEIGHTS = {
    {"pay_willingness", 20}, {"supply_gap", 15}, {"pain_frequency", 15}, {"solo_feasibility", 15},
    {"ai_leverage", 10},     {"moat", 10},       {"speed_to_cash", 10},  {"distribution", 5},
};

inline const std::map<std::string_view, std::string_view> SCORE_LABELS = {
    {"pay_willingness", "付费意愿"},  {"supply_gap", "供给缺口"},   {"pain_frequency", "痛点频率"},
    {"solo_feasibility", "单人可行"}, {"ai_leverage", "AI 杠杆"},   {"moat", "护城河"},
    {"speed_to_cash", "到账速度"},    {"distribution", "分发渠道"},
};

inline const std::map<std::string_view, std::string_view> VERDICT_LABELS = {
    {"kill", "放弃"},        {"watch", "观察"},   {"validate_first", "先验证"},
    {"build_now", "立刻做"}, {"unknown", "待定"},
};

// Lower is stricter; "unknown" has no rank.
inline const std::map<std::string_view, int> VERDICT_RANK = {
    {"kill", 0},
    {"watch", 1},
    {"validate_first", 2},
    {"build_now", 3},
};

// Place of the final verdict in every card list; other verdicts come last (4).
inline const std::map<std::string_view, int> VERDICT_ORDER = {
    {"build_now", 0},
    {"validate_first", 1},
    {"watch", 2},
    {"kill", 3},
};

inline const std::map<std::string_view, std::string_view> GRADE_LABELS = {
    {"S", "S · 立刻做"},
    {"A", "A · 优先验证"},
    {"B", "B · 值得验证"},
    {"C", "C · 观察/放弃"},
};

// A verdict's grade is `at_least` from `min_total` on, else `below`; other verdicts get "C".
struct GradeRule {
  std::string_view verdict;
  double min_total;
  std::string_view at_least;
  std::string_view below;
};
inline constexpr std::array<GradeRule, 3> GRADE_RULES = {{
    {"build_now", 60, "S", "A"},
    {"validate_first", 50, "A", "B"},
    {"watch", 45, "B", "C"},
}};

// The verdict that the total alone gives a card without a ranked verdict: the first row whose
// `min_total` the total reaches, else "kill".
struct TotalVerdict {
  double min_total;
  std::string_view verdict;
};
inline constexpr std::array<TotalVerdict, 3> TOTAL_VERDICTS = {{
    {60, "build_now"},
    {50, "validate_first"},
    {40, "watch"},
}};

// What a gate sees: the normalised scores and their total.
struct GateInput {
  const Json& scores;
  double total;
  std::string_view evidence_strength;
  std::string_view money_level;
};

// A gate caps the verdict at `cap` when it fires; `reason` may name {total}.
struct Gate {
  bool (*fires)(const GateInput&);
  std::string_view cap;
  std::string_view reason;
};
// In the order in which their reasons are listed.
extern const std::array<Gate, 5> GATES;

struct GateResult {
  std::string final_verdict;
  std::vector<std::string> reasons;  // every gate that fired, also those that changed nothing
};

// The eight SCORE_KEYS in order, each an integer 1–10: a missing or unreadable value counts as
// 5, numbers and numeric texts are rounded half to even, then clamped. Other keys are dropped.
Json normalize_scores(const Json& raw = Json());

// 10.0–100.0, one decimal.
double compute_total(const Json& scores);

std::string grade_of(double total, std::string_view verdict = "validate_first");

// A verdict outside VERDICT_RANK is first replaced by the verdict of the total.
GateResult apply_gates(const Json& scores, std::string_view evidence_strength = "medium",
                       std::string_view money_level = "none", std::string_view verdict = "");

// {scores, total, grade, final_verdict, gate_reasons, verdict_label} of the card, scored with
// `override_scores` instead of its own when that is a non-empty record. A card carrying a
// `first_party` record (analysis/first_party.h) is lifted by its rule first, and the payload
// adds `first_party_reasons` and the money level the gates read.
Json score_payload(const Json& opp, const Json& override_scores = Json());

// Ascending order: final verdict first (first-party evidence counted), then total descending.
// Sort stably so that equal cards keep the store's order.
std::pair<int, double> sort_key(const Json& opp);

}  // namespace fennix::scoring
