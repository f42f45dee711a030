/*
 * Turns record codes into display words through one shared lookup that the per-table wrappers call
 * with their own fallback, and exports the same tables whole as JSON, without those fallbacks.
 */
#include "analysis/labels.h"

#include "analysis/scoring.h"

namespace fennix::labels {

std::string of(const Table& table, std::string_view code, std::string_view fallback) {
  auto it = table.find(code);
  // Both branches are views, so the copy gives the caller a string that doesn't depend on the
  // lifetime of `fallback`.
  return std::string(it == table.end() ? fallback : it->second);
}

// The fallback repeats the word for "none", so an empty level and "none" read the same.
std::string money(std::string_view code) { return of(MONEY, code, "无付费线索"); }
std::string market(std::string_view code) { return of(MARKET, code, "未标注"); }
std::string source(std::string_view code) { return of(SOURCE, code, "其他来源"); }
std::string scan_mode(std::string_view code) { return of(SCAN_MODE, code, "自主扫描"); }
std::string confidence(std::string_view code) { return of(CONFIDENCE, code, "未标注"); }
std::string gap(std::string_view code) { return of(GAP, code, "样本太少"); }

Json all() {
  auto table = [](const Table& t) {
    Json out = Json::object();
    for (const auto& [code, word] : t) out[std::string(code)] = word;
    return out;
  };
  // Verdict and grade words come from the scoring tables, so they are edited there, not here.
  return {{"money", table(MONEY)},
          {"market", table(MARKET)},
          {"source", table(SOURCE)},
          {"scan_mode", table(SCAN_MODE)},
          {"confidence", table(CONFIDENCE)},
          {"evidence", table(EVIDENCE)},
          {"gap", table(GAP)},
          {"verdict", table(scoring::VERDICT_LABELS)},
          {"grade", table(scoring::GRADE_LABELS)}};
}

}  // namespace fennix::labels
