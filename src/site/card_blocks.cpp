/*
 * Builds HTML fragments from a card's JSON, with fallback text where the card has nothing to show.
 * Card text is cut to length first and escaped afterwards, so a cut can't split an entity such as
 * &amp; in two.
 */
#include "site/card_blocks.h"

#include "analysis/scoring.h"
#include "report/fields.h"
#include "site/page_template.h"
#include "util/text.h"

namespace fennix::site {
namespace {

constexpr size_t kQuotesShown = 4;
constexpr size_t kQuoteChars = 420;
constexpr size_t kStepsShown = 6;
constexpr size_t kStepChars = 200;

}  // namespace

std::string evidence_block(const Json& card, std::string_view empty_text) {
  std::string out;
  size_t shown = 0;
  for (const Json& entry : report::items(card, "evidence")) {
    // Counts quotes written, not entries read: entries without a quote are skipped and don't use
    // up one of the four places.
    if (shown == kQuotesShown) break;
    std::string quote = json::str(entry, "quote");
    if (text::trim(quote).empty()) quote = json::str(entry, "quote_zh");
    if (text::trim(quote).empty()) continue;
    out += "<blockquote>“" + esc(text::cut(quote, kQuoteChars)) + "”";
    // Escaping alone wouldn't stop a javascript: address, so the scheme is checked before the link
    // is made.
    if (std::string url = json::str(entry, "url"); report::is_web_link(url))
      out += " <a href=\"" + esc(url) + "\" target=\"_blank\" rel=\"noopener noreferrer\">原帖</a>";
    out += "</blockquote>";
    ++shown;
  }
  return shown ? out : "<blockquote>" + esc(empty_text) + "</blockquote>";
}

std::string steps_block(const Json& card, std::string_view list_class,
                        const std::array<std::string_view, 3>& default_steps) {
  std::string items;
  size_t shown = 0;
  for (const Json& step : report::items(card, "mvp_plan_14d")) {
    if (shown == kStepsShown) break;
    items += "<li>" + esc(text::cut(report::text_of(step), kStepChars)) + "</li>";
    ++shown;
  }
  // The defaults stand in only for a plan with no entries; a plan of one step is shown as that one
  // step.
  if (!shown)
    for (std::string_view step : default_steps) items += "<li>" + esc(step) + "</li>";
  return "<ol class=\"" + esc(list_class) + "\">" + items + "</ol>";
}

std::string verdict_words(std::string_view final_verdict) {
  auto it = scoring::VERDICT_LABELS.find(final_verdict);
  return std::string(it == scoring::VERDICT_LABELS.end() ? "先验证" : it->second);
}

std::string region_words(const Json& card) {
  return json::str(card, "region") == "cn" ? "国内" : "国外";
}

}  // namespace fennix::site
