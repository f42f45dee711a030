/*
 * Derives the values that reports share from settings, cards and trends: signing names, ranked
 * cards, trend wording and the data date. The functions keep no state of their own. Trends are
 * found by the card's `id` text, and blank settings or metadata fall back to defaults.
 */
#include "report/report_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "analysis/scoring.h"
#include "report/fields.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::report {

Brand brand_of(const Json& settings) {
  Brand brand;
  std::string name = text::trim(text(settings, "brand_name"));
  if (!name.empty()) brand.name = name;
  brand.slogan = text::trim(text(settings, "brand_slogan"));
  // Blank means empty after trimming: a signature of two spaces with the brand name "Acme" signs
  // as "Acme".
  for (std::string_view key : {"report_signature", "brand_name"}) {
    std::string signature = text::trim(text(settings, key));
    if (!signature.empty()) {
      brand.signature = signature;
      break;
    }
  }
  return brand;
}

std::string trend_text(const ReportData& data, const Json& card) {
  auto it = data.trends.find(text(card, "id"));
  if (it == data.trends.end()) return "";
  const CardTrend& trend = it->second;
  return fmt::format("{}（近 {} 周每周相关信号，由远到近：{}）", trend.label, trend.counts.size(),
                     fmt::join(trend.counts, " "));
}

std::string trend_label(const ReportData& data, const Json& card) {
  auto it = data.trends.find(text(card, "id"));
  return it == data.trends.end() ? "" : it->second.label;
}

Json rank_cards(const Json& cards) {
  std::vector<std::pair<std::pair<int, double>, Json>> keyed;
  for (const Json& card : items(cards)) {
    if (!card.is_object()) continue;
    Json copy = card;
    // update() overwrites fields of the same name, so the computed payload wins over what the card
    // stored.
    copy.update(scoring::score_payload(card));
    keyed.emplace_back(scoring::sort_key(card), std::move(copy));
  }
  // Lower keys come first: the int decides, then the double.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json ranked = Json::array();
  for (auto& [key, card] : keyed) ranked.push_back(std::move(card));
  return ranked;
}

std::string report_date(const ReportData& data) {
  std::string date = text::trim(text(data.meta, "date"));
  return date.empty() ? timefmt::local(data.now, timefmt::kDate) : date;
}

}  // namespace fennix::report
