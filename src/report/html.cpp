/*
 * Appends the page section by section to one string, from the document head to the closing tags.
 * build_html fixes the order and hands each section the same ReportData; the sections read fields
 * through shared readers and escape record text before it goes between tags. head opens the body
 * and the wrapper that footer closes, so these two have to stay at the ends. The small helpers for
 * rows and links take cells and labels as finished markup, which leaves the escaping to their
 * callers. The external flag decides which columns and blocks are left out.
 */
#include "report/html.h"

#include <fmt/format.h>

#include <initializer_list>
#include <vector>

#include "analysis/labels.h"
#include "analysis/scoring.h"
#include "report/escaping.h"
#include "report/fields.h"
#include "report/first_party_lines.h"
#include "report/signal_reader.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::report {

// The selectors have to match the classes written below: the score colours s, a, b and c come from
// the lower-cased grade, and the verdict colours from final_verdict, with green for a value that
// has no rule of its own. The text goes into the page as a format argument, not as a format
// string, so its braces need no doubling. The extern declaration in the header is what makes this
// const visible to other sources.
const std::string_view HTML_CSS = R"CSS(
:root{--bg:#0b0f1a;--panel:#121a2b;--panel2:#0f1626;--line:#22304a;--txt:#e8eefc;--dim:#93a3c0;--cyan:#39d0d8;--violet:#8b7cf6;--green:#33d69f;--amber:#f6b94b;--red:#f4657a}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--txt);font:15px/1.7 "Segoe UI","Microsoft YaHei",system-ui,sans-serif}
.wrap{max-width:1180px;margin:0 auto;padding:32px 24px 48px}
a{color:var(--cyan)}
h1{font-size:30px;margin:0 0 8px}
h2{font-size:21px;margin:36px 0 14px;padding-left:12px;border-left:4px solid var(--cyan)}
h3{font-size:17px;margin:0 0 8px}
h4{font-size:15px;margin:16px 0 6px;color:var(--dim)}
.muted{color:var(--dim)}
.hero{background:linear-gradient(135deg,var(--panel),var(--panel2));border:1px solid var(--line);border-radius:16px;padding:28px}
.tag{display:inline-block;padding:2px 10px;border:1px solid var(--line);border-radius:999px;color:var(--amber);font-size:13px}
.card{background:var(--panel);border:1px solid var(--line);border-radius:12px;padding:18px 20px;margin:12px 0}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(210px,1fr));gap:12px;margin-top:18px}
.stat{background:var(--panel2);border:1px solid var(--line);border-radius:12px;padding:14px 16px}
.stat b{display:block;font-size:26px;color:var(--cyan)}
.stat span{color:var(--dim);font-size:13px}
.kv{display:grid;grid-template-columns:108px 1fr;gap:4px 12px;margin:10px 0}
.kv dt{color:var(--dim)}
.kv dd{margin:0}
.quote{border-left:3px solid var(--violet);background:var(--panel2);padding:8px 12px;margin:8px 0;word-break:break-all}
table{width:100%;border-collapse:collapse;margin:8px 0;font-size:14px}
th,td{border-bottom:1px solid var(--line);padding:7px 8px;text-align:left;vertical-align:top}
th{color:var(--dim);font-weight:600;background:var(--panel2)}
.score{font-variant-numeric:tabular-nums;font-weight:700;white-space:nowrap}
.score.s{color:var(--green)}.score.a{color:var(--cyan)}.score.b{color:var(--amber)}.score.c{color:var(--red)}
.verdict{display:inline-block;padding:0 8px;border-radius:999px;font-size:12px;border:1px solid var(--green);color:var(--green)}
.verdict.watch{border-color:var(--amber);color:var(--amber)}
.verdict.kill{border-color:var(--red);color:var(--red)}
.verdict.validate_first{border-color:var(--violet);color:var(--violet)}
button{margin-top:28px;background:var(--cyan);color:var(--bg);border:0;border-radius:8px;padding:10px 18px;font:inherit;font-weight:600;cursor:pointer}
.footer{margin-top:24px;padding-top:14px;border-top:1px solid var(--line);color:var(--dim);font-size:13px}
@media print{button{display:none}body{background:#fff;color:#111}.hero,.card,.stat,.quote,th{background:#fff;color:#111}.muted,.footer,h4,.stat span,.kv dt{color:#444}}
@media (max-width:760px){.wrap{padding:18px 12px 32px}h1{font-size:23px}h2{font-size:18px;margin-top:26px}.hero,.card{padding:14px}.grid{grid-template-columns:repeat(2,1fr)}table{display:block;overflow-x:auto;white-space:nowrap}}
)CSS";

namespace {

// Appends s with & < > " ' written as references.
void append_esc(std::string& out, std::string_view s) {
  // This set and the switch below belong together: the default branch writes the apostrophe, so a
  // character added here needs a case of its own or it would come out as &#39;.
  static constexpr Marks kMarkup("&<>\"'");
  append_marked(out, s, kMarkup, [s](std::string& out, size_t i) {
    switch (s[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += "&#39;";
    }
  });
}

// The result is ready for markup. Escaping it a second time would turn &amp; into &amp;amp; and
// show the reference to the reader.
std::string esc(const Json& record, std::string_view key) { return _esc(text(record, key)); }

std::string esc(const Json& record, std::string_view key, std::string_view sub) {
  return _esc(text(record, key, sub));
}

// Appends `before` and the link when url is a web link.
void append_web_link(std::string& out, std::string_view url, std::string_view label_html,
                     std::string_view before) {
  // Declared before target and kept alive as long, because the trimmed view may point into it.
  std::string scratch;
  std::string_view target = text::trimmed(url, scratch);
  if (!is_web_link(target)) return;
  // Written only once the link is certain, so that a skipped link leaves no stray break or space
  // behind.
  out += before;
  out += "<a href='";
  // Escaping the apostrophe is what keeps the address inside the single-quoted attribute.
  append_esc(out, target);
  out += "' target='_blank' rel='noopener noreferrer'>";
  // Goes out as it is, so a label taken from data must be escaped by the caller.
  out += label_html;
  out += "</a>";
}

// Cells are inserted as markup, without escaping; each caller passes text that went through esc or
// _esc, or a literal.
std::string row(std::initializer_list<std::string> cells, std::string_view tag = "td") {
  std::string out = "<tr>";
  for (const std::string& c : cells) out += fmt::format("<{0}>{1}</{0}>", tag, c);
  return out + "</tr>";
}

std::string head_row(std::initializer_list<std::string> cells) { return row(cells, "th"); }

// The verdict code picks the colour through the class, while the label is what the reader sees:
// "kill" gives the class 'verdict kill' and a red badge.
std::string verdict_badge(const Json& card) {
  return fmt::format("<span class='verdict {}'>{}</span>", esc(card, "final_verdict"),
                     esc(card, "verdict_label"));
}

std::string list(const Json& values, std::string_view tag = "ul", size_t limit = SIZE_MAX) {
  std::string out = fmt::format("<{}>", tag);
  size_t n = 0;
  for (const Json& v : items(values)) {
    // Compares before it counts, so a limit of 8 writes eight items and stops at the ninth. The
    // default limit is never reached in practice. No items still give an empty pair of tags, which
    // is why callers check first.
    if (n++ == limit) break;
    out += "<li>" + _esc(text_of(v)) + "</li>";
  }
  return out + fmt::format("</{}>", tag);
}

void head(std::string& out, const ReportData& data) {
  // Leaves html, body and the wrapper div open for footer to close.
  out += fmt::format(
      "<!doctype html><html lang='zh-CN'><head><meta charset='utf-8'>"
      "<meta name='viewport' content='width=device-width,initial-scale=1,viewport-fit=cover'>"
      "<title>{} · {}</title><style>{}</style></head><body><div class='wrap'>",
      _esc(data.brand.name), _esc(report_date(data)), HTML_CSS);
}

void hero(std::string& out, const ReportData& data, bool external) {
  const Json& stats = data.stats;
  // Both counts are taken from the cards themselves, one for each card that passes the test, while
  // the other figures of this block are read from stats.
  int worth = 0, dropped = 0;
  for (const Json& card : data.opps) {
    worth += worth_doing(card);
    dropped += killed(card);
  }
  out += fmt::format("<div class='hero'><h1>{} · 产品机会报告</h1>", _esc(data.brand.name));
  out += fmt::format(
      "<p class='muted'>{} · 由 {} 生成 · {} 条信号 / {} 条高置信 / {} 条付费证据 / {} "
      "个机会卡</p>",
      _esc(report_date(data)), _esc(data.brand.signature), json::integer(stats, "signals"),
      json::integer(stats, "high_confidence"), json::integer(stats, "paying_signals"),
      json::integer(stats, "opportunities"));
  // An empty total means that no card has first-party evidence, and then the paragraph is left out
  // altogether.
  if (std::string total = first_party_total(data.opps); !total.empty())
    out += "<p class='first-party'>" + _esc(total) + "</p>";
  if (!data.brand.slogan.empty()) out += "<p class='muted'>" + _esc(data.brand.slogan) + "</p>";
  if (external) out += "<p class='tag'>对外版：已省略内部评分、风险提示与淘汰清单。</p>";
  out += "<div class='grid'>";
  // With sample signals in the data the first tile must not call its number real, so its caption
  // changes.
  const bool samples = json::integer(stats, "samples", 0) > 0;
  // The braced list needs one type for its four pairs. The two counters are int, so they are cast
  // to match what json::integer gives.
  for (auto [n, caption] :
       {std::pair{json::integer(stats, "signals"), samples ? "需求信号（含示例）" : "真实需求信号"},
        std::pair{json::integer(stats, "paying_signals"), "含付费证据"},
        std::pair{static_cast<long long>(worth), "值得动手的机会"},
        std::pair{static_cast<long long>(dropped), "被红队砍掉"}}) {
    out += fmt::format("<div class='stat'><b>{}</b><span>{}</span></div>", n, caption);
  }
  out += "</div></div>";
}

void conclusions(std::string& out, const ReportData& data, bool external) {
  out += "<h2>一、本期结论（先看这几条）</h2>";
  const Json& summary = items(data.meta, "exec_summary");
  // The heading stands even without a summary; the card around the list does not, so no empty box
  // is drawn.
  if (!summary.empty()) out += "<div class='card'>" + list(summary) + "</div>";
  const Json& flags = items(json::member(data.meta, "review"), "red_flags");
  // Red flags are for internal readers: the external page skips them even when there are some, and
  // the internal one shows at most eight.
  if (!external && !flags.empty()) {
    out += "<div class='card'><h3 style='color:var(--amber)'>⚠ 红队警告</h3>" +
           list(flags, "ul", 8) + "</div>";
  }
}

void first_three(std::string& out, const ReportData& data) {
  out += "<h2>二、先做这 3 件事</h2>";
  const Json& review = json::member(data.meta, "review");
  // Numbers follow the order of the review's own list. With no entries, the heading is followed by
  // the strategy note at most.
  int n = 0;
  for (const Json& entry : items(review, "top3")) {
    out += fmt::format(
        "<div class='card'><h3>{}. {}</h3><p><b>为什么是它：</b>{}</p><p><b>明天第一步：</b>{}</p>"
        "</div>",
        ++n, esc(entry, "name_zh"), esc(entry, "why_zh"), esc(entry, "first_step_zh"));
  }
  std::string note = text::trim(text(review, "portfolio_note_zh"));
  if (!note.empty()) out += "<div class='card'><h3>组合策略</h3><p>" + _esc(note) + "</p></div>";
}

void ranking(std::string& out, const ReportData& data, bool external) {
  out += "<h2>三、机会排行榜</h2><table><thead>";
  // Head and body both branch on external and have to change together: four columns for outsiders,
  // six otherwise.
  out += external ? head_row({"#", "机会", "目标用户", "定价"})
                  : head_row({"#", "机会", "目标用户", "评分", "裁决", "定价"});
  out += "</thead><tbody>";
  int n = 0;
  for (const Json& card : data.opps) {
    out +=
        fmt::format("<tr><td>{}</td><td><b>{}</b><br><span class='muted'>{}</span></td><td>{}</td>",
                    ++n, esc(card, "name_zh"), esc(card, "one_liner_zh"), esc(card, "persona_zh"));
    if (!external) {
      // One value serves twice: grade "A" is shown as it is and lower-cased into the class 'score
      // a', which sets the colour.
      std::string grade = esc(card, "grade");
      out += fmt::format("<td class='score {}'>{} {}</td><td>{}</td>", text::ascii_lower(grade),
                         total_text(card), grade, verdict_badge(card));
    }
    out += "<td>" + esc(card, "pricing", "price_points") + "</td></tr>";
  }
  out += "</tbody></table>";
}

void card_first_party(std::string& out, const Json& card, bool external) {
  // The flag is passed on because the leads' own words are dropped there, not here; the lines that
  // come back still need escaping.
  std::vector<std::string> lines = first_party_lines(card, external);
  if (lines.empty()) return;
  out += "<h4>一手证据</h4><ul class='first-party'>";
  for (const std::string& line : lines) out += "<li>" + _esc(line) + "</li>";
  out += "</ul>";
}

void card_evidence(std::string& out, const Json& card) {
  const Json& evidence = items(card, "evidence");
  if (evidence.empty()) return;
  out += "<h4>证据</h4>";
  // At most four quotes are shown per card, the first ones in the card's order.
  for (size_t i = 0; i < evidence.size() && i < 4; ++i) {
    std::string url = text::trim(text(evidence[i], "url"));
    out += "<div class='quote'>“";
    // The quote is cut before it is escaped; the other way round, the cut could fall inside a
    // reference such as &quot; and leave half of it on the page.
    append_esc(out, text::cut(text(evidence[i], "quote"), 180));
    out += "”";
    // The address is its own label, hence the _esc around it. The line break is passed as the text
    // before the link, so a quote without a web link ends without an empty line.
    append_web_link(out, url, _esc(url), "<br>");
    out += "</div>";
  }
}

void card_solutions(std::string& out, const Json& card) {
  const Json& solutions = items(card, "existing_solutions");
  if (solutions.empty()) return;
  out += "<h4>现有方案</h4><table>" + head_row({"产品", "价格", "弱点"});
  // Five rows at most. The table is opened only after the empty check above, so there is never a
  // head without a row.
  for (size_t i = 0; i < solutions.size() && i < 5; ++i) {
    const Json& s = solutions[i];
    out += row({esc(s, "name"), esc(s, "price"), esc(s, "weakness")});
  }
  out += "</table>";
}

void card_facts(std::string& out, const Json& card) {
  // Collects the filled parts only, so that the separator never stands alone: with just a price
  // point the line is that price, without a dot.
  std::vector<std::string> price;
  for (std::string_view key : {"model", "price_points"}) {
    std::string part = text(card, "pricing", key);
    if (!text::trim(part).empty()) price.push_back(part);
  }
  std::string dl;
  // Only the first pair spells out its type; the list takes it from there for the others. The
  // values stay raw in the list and are escaped once, when the row is written.
  for (auto [caption, value] :
       {std::pair<const char*, std::string>{"目标用户", text(card, "persona_zh")},
        {"痛点", text(card, "pain_zh")},
        {"谁付钱", text(card, "market", "who_pays_zh")},
        {"定价", text::join(price, " · ")},
        {"前 10 客户", text(card, "gtm", "first_10_zh")},
        {"竞争格局", text(card, "competition_zh")}}) {
    if (!text::trim(value).empty())
      dl += fmt::format("<dt>{}</dt><dd>{}</dd>", caption, _esc(value));
  }
  // Rows are gathered first so that a card without any of these facts gets no empty list.
  if (!dl.empty()) out += "<dl class='kv'>" + dl + "</dl>";
}

void card_plan(std::string& out, const Json& card) {
  const Json& solution = json::member(card, "solution");
  // The three blocks of this function are independent: each one depends on its own part of the
  // card, so a card may show a test without a solution, or only the plan.
  if (filled(solution)) {
    out += fmt::format(
        "<h4>打法</h4><ul><li>MVP：{}</li><li>AI 角色：{}</li><li>技术栈：{}；工期 {}</li>"
        "<li>成本：{}；关键风险：{}</li></ul>",
        esc(solution, "mvp_scope_zh"), esc(solution, "ai_role_zh"), esc(solution, "tech_stack"),
        _esc(build_days_text(card)), esc(solution, "unit_cost_zh"), esc(solution, "key_risk_zh"));
  }
  const Json& test = json::member(card, "validation_experiment");
  if (filled(test)) {
    out +=
        fmt::format("<h4>48 小时验证</h4><p>{}</p><p class='muted'>通过标准：{}｜不通过：{}</p>",
                    esc(test, "plan_48h"), esc(test, "pass_threshold"), esc(test, "fail_action"));
  }
  const Json& steps = items(card, "mvp_plan_14d");
  // An ordered list, since the steps are meant to be followed in turn; the numbers come from the
  // browser.
  if (!steps.empty()) out += "<h4>14 天计划</h4>" + list(steps, "ol");
}

void card_scores(std::string& out, const Json& card) {
  std::vector<std::string> parts;
  const Json& scores = json::member(card, "scores");
  // Walking the fixed key list keeps the order the same on each card and shows a missing score as
  // "-" instead of dropping it. Each key needs an entry in SCORE_LABELS, as at() has no fallback.
  for (std::string_view key : scoring::SCORE_KEYS) {
    std::string score = text(scores, key);
    parts.push_back(fmt::format("{} <b>{}</b>", scoring::SCORE_LABELS.at(key),
                                score.empty() ? "-" : _esc(score)));
  }
  // The parts already contain markup and escaped scores, so the joined text must not be escaped
  // again.
  out += "<h4>评分</h4><p>" + text::join(parts, " · ") + "</p>";
  std::string reason = text(card, "verdict_reason_zh");
  if (!text::trim(reason).empty()) out += "<p class='muted'>裁决理由：" + _esc(reason) + "</p>";
  std::string lifted = joined(card, "first_party_reasons", 6, "；");
  if (!lifted.empty()) out += "<p class='muted'>一手证据怎么算：" + _esc(lifted) + "</p>";
}

void details(std::string& out, const ReportData& data, bool external) {
  out += "<h2>四、机会详情</h2>";
  int n = 0;
  for (const Json& card : data.opps) {
    // Counted before the skip, so that a card keeps its number from the ranking: if only cards 1
    // and 3 are detailed, the headings read 1 and 3.
    ++n;
    if (!detailed(card)) continue;
    out += fmt::format(
        "<div class='card'><h3>{}. {} <span class='muted'>· {} 分 · {}</span></h3><p><b>{}</b></p>",
        n, esc(card, "name_zh"), total_text(card), verdict_badge(card), esc(card, "one_liner_zh"));
    card_facts(out, card);
    std::string trend = trend_text(data, card);
    if (!trend.empty()) out += "<p><b>痛点趋势：</b>" + _esc(trend) + "</p>";
    card_first_party(out, card, external);
    card_evidence(out, card);
    card_solutions(out, card);
    card_plan(out, card);
    if (!external) card_scores(out, card);
    out += "</div>";
  }
}

void dropped(std::string& out, const ReportData& data) {
  // These entries come from the metadata, whereas the tile in hero counts cards, so the two
  // numbers need not agree.
  const Json& entries = items(data.meta, "killed");
  if (entries.empty()) return;
  out += "<h2>五、主动砍掉的方向</h2><table>" + head_row({"方向", "原因"});
  for (const Json& e : entries) out += row({esc(e, "theme"), esc(e, "reason")});
  out += "</table>";
}

void signal_library(std::string& out, const ReportData& data) {
  out += "<h2>六、信号库</h2><table><thead>" +
         head_row({"分", "平台", "日期", "付费", "人群", "痛点"}) + "</thead><tbody>";
  SignalReader reader;
  const Json& signals = items(data.signals);
  for (size_t i = 0; i < signals.size(); ++i) {
    reader.prefetch(signals, i);
    const SignalTexts& s = reader.read(signals[i]);
    // The first cell is left open. Each turn of the loop below closes the cell before it and opens
    // the next, and the last one, the pain text, stays open for the link; the row therefore has
    // the six cells its head announces.
    out += "<tr><td class='score'>";
    append_esc(out, s.score);
    // Named strings, because the list below holds views of them: views of temporaries would dangle
    // by the time the loop body runs.
    const std::string platform = platform_cell(s.platform, signals[i]);
    const std::string money = labels::money(s.money_level);
    for (std::string_view cell :
         {std::string_view(platform), s.date, std::string_view(money), s.persona, s.pain}) {
      out += "</td><td>";
      append_esc(out, cell);
    }
    // The link sits in the same cell as the pain text, after a space; without a web address
    // nothing is added and the cell is simply closed.
    append_web_link(out, s.url, "原帖", " ");
    out += "</td></tr>";
  }
  out += "</tbody></table>";
}

void candidates(std::string& out, const ReportData& data) {
  const Json& entries = items(data.candidates);
  if (entries.empty()) return;
  out += "<h2>七、本轮新机会候选（每次扫描会变）</h2><table>" +
         head_row({"#", "方向", "适合谁", "定价", "信号数", "第一步"});
  // The number is the position in this list and has nothing to do with the card numbers used
  // above.
  int n = 0;
  for (const Json& c : entries) {
    out += row({std::to_string(++n), _esc(candidate_name(c)), esc(c, "persona"), esc(c, "pricing"),
                esc(c, "count"), esc(c, "first_step")});
  }
  out += "</table>";
}

void footer(std::string& out, const ReportData& data, bool external) {
  // The print rule of the style sheet hides this button, so it does not appear on paper or in the
  // PDF.
  out += "<button onclick='window.print()'>打印 / 另存为 PDF</button>";
  out += fmt::format("<div class='footer'>{} · 数据来自公开平台，仅供参考{} · 生成于 {}</div>",
                     _esc(data.brand.signature), external ? " · 对外版" : "",
                     timefmt::local(data.now, "%Y-%m-%d %H:%M"));
  // Closes what head opened: the wrapper div, the body and the page. Anything appended after this
  // would fall outside the document.
  out += "</div></body></html>\n";
}

}  // namespace

std::string _esc(std::string_view text) {
  std::string out;
  // Enough when nothing has to be replaced; each reference written makes the string longer than
  // its source.
  out.reserve(text.size());
  append_esc(out, text);
  return out;
}

std::string build_html(const ReportData& data, bool external) {
  std::string out;
  // A rough guess to avoid repeated growth, with the signal table as the part that scales: 1,000
  // signals reserve 516,096 bytes. A wrong guess costs time or memory, not content.
  out.reserve(4096 + items(data.signals).size() * 512);
  head(out, data);
  hero(out, data, external);
  conclusions(out, data, external);
  first_three(out, data);
  ranking(out, data, external);
  details(out, data, external);
  // Section numbers are literal text in the headings, so leaving this one out does not renumber
  // those after it.
  if (!external) dropped(out, data);
  signal_library(out, data);
  candidates(out, data);
  footer(out, data, external);
  // Runs over the finished page in one go, so the sections need no such step of their own.
  return valid_text(std::move(out));
}

}  // namespace fennix::report
