/*
 * Writes the evidence gathered by validating a card as report lines, each data line led by the
 * same mark so it stays distinct from the scraped signals. One function serves a single card, the
 * other sums over all cards.
 */
#include "report/first_party_lines.h"

#include <fmt/format.h>

#include "analysis/first_party.h"
#include "report/fields.h"

namespace fennix::report {
namespace {

constexpr size_t kLeadsShown = 5;
constexpr size_t kQuoteShown = 160;

}  // namespace

std::vector<std::string> first_party_lines(const Json& card, bool external) {
  const Json& evidence = json::member(card, "first_party");
  // A card without an evidence record adds no lines at all.
  if (!evidence.is_object()) return {};
  const std::string_view mark = first_party::kMark;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}：{}；回复 {} 条（验证得来，不计入抓取的公开信号）", mark,
                              text(evidence, "summary"), text(evidence, "replies")));
  if (std::string warning = text(evidence, "warning"); !warning.empty())
    lines.push_back("警告：" + warning);
  for (const Json& line : items(evidence, "lines"))
    lines.push_back(fmt::format("{}：{}（{}）", mark, text(line, "text"), text(line, "date")));
  // An external report stops here, so individual leads and their quotes stay out of it.
  if (external) return lines;
  size_t shown = 0;
  for (const Json& sig : items(evidence, "signals")) {
    // Compared before counting up: five signals pass and the sixth ends the loop.
    if (shown++ == kLeadsShown) break;
    // Cleaned before cutting, so the limit applies to the text actually shown.
    std::string quote = text::cut(text::clean(text(sig, "quote")), kQuoteShown);
    lines.push_back(fmt::format("{}：{} · {}{}", mark, text(sig, "money_signal"), text(sig, "date"),
                                quote.empty() ? "" : "：“" + quote + "”"));
  }
  return lines;
}

std::string first_party_total(const Json& cards) {
  long long with = 0, leads = 0, deposits = 0, prepays = 0;
  for (const Json& card : items(cards)) {
    const Json& evidence = json::member(card, "first_party");
    if (!evidence.is_object()) continue;
    // Counts a card even when all three of its numbers are 0.
    ++with;
    leads += json::integer(evidence, "leads", 0);
    deposits += json::integer(evidence, "deposits", 0);
    prepays += json::integer(evidence, "prepays", 0);
  }
  if (with == 0) return "";
  return fmt::format("{}：{} 张卡有验证证据，{}（单独计数，不在上面的信号数里）",
                     first_party::kMark, with, first_party::summary_text(leads, deposits, prepays));
}

}  // namespace fennix::report
