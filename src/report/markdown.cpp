/*
 * Writes the Markdown report line by line into a Doc, and provides the escaping helpers one_line
 * and link that the focus report uses too. build_markdown passes a single Doc through the section
 * functions in a fixed order; a section adds finished lines, or opens a row, fills its cells and
 * closes it. Doc remembers whether the last line was blank, and the sections rely on this to keep
 * paragraphs, lists and tables apart. Outside text is escaped once, either by one_line before it
 * joins a line or by a cell as it is written.
 */
#include "report/markdown.h"

#include <fmt/format.h>

#include <tuple>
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
namespace {

// Where a text begins: a character that would open a block there (heading, quote, list, rule,
// setext underline) and the "." or ")" that make leading digits a numbered list are escaped.
// Returns how much of s it wrote.
size_t append_opening(std::string& out, std::string_view s) {
  if (s.empty()) return 0;
  // A leading "-5%" becomes "\-5%". The star bullet and the fence characters are not listed
  // because append_line escapes them wherever they stand.
  if (std::string_view("#>-+=").find(s[0]) != std::string_view::npos) {
    out += '\\';
    out += s[0];
    return 1;
  }
  // CommonMark takes at most nine digits as a list number, so a longer run needs no escape and the
  // scan can stop at ten.
  size_t digits = 0;
  while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Digits alone, or digits before another character, are ordinary text: "2024" and "48h" are left
  // to the caller, with nothing written.
  if (digits == 0 || digits == s.size() || (s[digits] != '.' && s[digits] != ')')) return 0;
  // A list marker needs a blank or the end of the line after it, so "3.5" stays as it is.
  if (digits + 1 < s.size() && s[digits + 1] != ' ' && s[digits + 1] != '\t') return 0;
  // "12. x" is written as "12\." and 3 is returned, which leaves " x" for the caller to append.
  out.append(s.data(), digits);
  out += '\\';
  out += s[digits];
  return digits + 1;
}

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends outside text on one line as plain text: leading blanks are dropped, each CR LF, lone
// CR or LF becomes a space, and every character that CommonMark reads as inline markup (and
// "|", which ends a table cell) gets a backslash, so that no renderer makes markup, a link or
// HTML of it.
void append_line(std::string& out, std::string_view s) {
  static constexpr Marks kMarkup("\r\n\\`*_[]<&~|");
  // The leading blanks go first, because the opening rules apply to the first visible character.
  // Text made of blanks alone writes nothing.
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return;
  s.remove_prefix(start);
  // Drops what append_opening has already written; otherwise those characters would appear twice.
  s.remove_prefix(append_opening(out, s));
  // The lambda copies the view after both cuts, so that the index it receives and the text it
  // looks at count from the same place.
  append_marked(out, s, kMarkup, [s](std::string& out, size_t i) {
    if (s[i] == '_' && i > 0 && i + 1 < s.size() && ascii_alnum(s[i - 1]) &&
        ascii_alnum(s[i + 1])) {
      out += '_';  // inside a word it never marks emphasis: L3_paying stays readable
    } else if (s[i] != '\r' && s[i] != '\n') {
      out += '\\';
      out += s[i];
    } else if (s[i] == '\n' || i + 1 == s.size() || s[i + 1] != '\n') {
      // Reached by a LF or by a CR with no LF after it. The CR of a pair writes nothing, so
      // "a\r\nb" and "a\rb" both become "a b".
      out += ' ';
    }
  });
}

// Characters that would end a link destination or a table cell are percent-encoded.
void append_link_target(std::string& out, std::string_view url) {
  static constexpr Marks kEncoded(" ()<>|", true);
  append_marked(out, url, kEncoded, [url](std::string& out, size_t i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that the shift gives 0 to 15 for bytes above 0x7F too; a negative char would
    // index outside the digits. "(" is 0x28 and becomes %28, and "|" becomes %7C.
    auto u = static_cast<unsigned char>(url[i]);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  });
}

std::string link_target(std::string_view url) {
  std::string out;
  append_link_target(out, url);
  return out;
}

void append_link(std::string& out, std::string_view label, std::string_view url) {
  std::string scratch;
  std::string_view target = text::trimmed(url, scratch);
  // Without a web address nothing is written, not even the label. Callers use the empty result to
  // leave out the text around the link.
  if (!is_web_link(target)) return;
  out += '[';
  // Escaping the label keeps a "]" in it from closing the link text early.
  append_line(out, label);
  out += "](";
  append_link_target(out, target);
  out += ')';
}

}  // namespace

// Not to be applied twice: "a*b" becomes "a\*b", and a second pass would escape the backslash as
// well and make it visible.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_line(out, s);
  return out;
}

std::string link(std::string_view label, std::string_view url) {
  std::string out;
  append_link(out, label, url);
  return out;
}

namespace {

std::string line_of(const Json& record, std::string_view key) {
  return one_line(text(record, key));
}

// The report text, written line by line into one buffer.
class Doc {
 public:
  // Only a hint for the buffer; a longer report still grows it.
  explicit Doc(size_t expected_size) { out_.reserve(expected_size); }
  // Takes one finished Markdown line without a newline. An empty line counts as blank for the next
  // call of blank().
  void add(std::string_view line) {
    open() += line;
    close();
  }
  // Never two blank lines in a row.
  void blank() {
    // Does nothing at the start of the document or after a blank line, so sections can ask for a
    // gap without knowing what came before them.
    if (!out_.empty() && !last_blank_) add("");
  }
  // The blank line after the text matters: Markdown would join the next line to the same
  // paragraph.
  void para(std::string_view line) {
    add(line);
    blank();
  }
  void rule() {
    // Needed before the dashes: right under a line of text, "---" would turn that text into a
    // heading instead of drawing a rule.
    blank();
    add("---");
    add("");
  }
  void heading(std::string_view line) {
    blank();
    para(line);
  }
  // A table row: begin_row(), then its cells, then end_row().
  void begin_row() { open() += '|'; }
  // A cell of outside text, as plain text on one line.
  void cell(std::string_view text) {
    // Appends straight to the buffer, so it belongs between begin_row and end_row. begin_row
    // writes the first bar and each cell its closing one, which gives "| a | b |".
    out_ += ' ';
    append_line(out_, text);
    out_ += " |";
  }
  // A cell already written as Markdown.
  void raw_cell(std::string_view markdown) {
    // Nothing is escaped here: a bar inside the text would start another column, so outside text
    // has to be escaped by the caller.
    out_ += ' ';
    out_ += markdown;
    out_ += " |";
  }
  void link_cell(std::string_view label, std::string_view url) {
    out_ += ' ';
    // An address that is no web link leaves the cell empty, but the cell is still there and the
    // later columns keep their place.
    append_link(out_, label, url);
    out_ += " |";
  }
  void end_row() { close(); }
  // A table needs a blank line before it, or the header may be read as part of a paragraph; the
  // callers provide it by ending with heading or para.
  void table_head(const std::vector<std::string_view>& header) {
    begin_row();
    for (std::string_view name : header) raw_cell(name);
    end_row();
    begin_row();
    // The delimiter row must have as many cells as the header, or renderers do not see a table at
    // all.
    for (size_t i = 0; i < header.size(); ++i) raw_cell("---");
    end_row();
  }
  // Moves the buffer out, so this is the last call on a Doc.
  std::string take() { return std::move(out_); }

 private:
  std::string& open() {
    start_ = out_.size();
    return out_;
  }
  void close() {
    // The line is blank when nothing was appended since open(). Rows are covered too, as begin_row
    // opens the line and end_row closes it.
    last_blank_ = out_.size() == start_;
    out_ += '\n';
  }

  std::string out_;
  // Where the current line begins, kept as an offset because the buffer may move while the line
  // grows.
  size_t start_ = 0;
  bool last_blank_ = false;
};

// Each member named by `keys` as a cell.
void cells(Doc& doc, const Json& record, std::initializer_list<std::string_view> keys) {
  // One buffer serves all the keys; each text is copied into the document before the next read can
  // overwrite it.
  std::string scratch;
  for (std::string_view key : keys) doc.cell(text_in(record, key, scratch));
}

std::string count(const Json& stats, std::string_view key) {
  return std::to_string(json::integer(stats, key));
}

void title(Doc& doc, const ReportData& data, bool external) {
  const Json& stats = data.stats;
  doc.para(fmt::format("# {} 报告 · {}", one_line(data.brand.name), one_line(report_date(data))));
  // This line and those below begin with ">" and have no blank line between them, so they form one
  // quote block, which the rule at the end closes.
  doc.add(fmt::format("> 由「{}」生成于 {}。", one_line(data.brand.signature),
                      timefmt::local(data.now, "%Y-%m-%d %H:%M")));
  if (external) doc.add("> 对外版：已省略内部评分、风险提示与淘汰清单，适合发给客户/合作方。");
  if (!data.brand.slogan.empty()) doc.add("> " + one_line(data.brand.slogan));
  doc.add(fmt::format("> 数据口径：{}（高置信 {} 条，含付费证据 {} 条）→ {} 个机会卡。",
                      signals_counted(stats), count(stats, "high_confidence"),
                      count(stats, "paying_signals"), count(stats, "opportunities")));
  // The total is an empty string when no card has first-party evidence; the full stop is added
  // only to a real sentence.
  if (std::string total = first_party_total(data.opps); !total.empty())
    doc.add("> " + one_line(total) + "。");
  doc.add(
      "> 信号来自 Reddit / Hacker News / App Store 差评 / V2EX / 一品威客 / Freelancer "
      "等公开平台，每条信号保留原始链接；机会卡的评分与判断由 AI 尽调 + 红队校准完成。");
  doc.rule();
}

void conclusions(Doc& doc, const ReportData& data, bool external) {
  doc.heading("## 一、本期结论（先看这几条）");
  for (const Json& line : items(data.meta, "exec_summary")) doc.add("- " + one_line(text_of(line)));
  const Json& flags = items(json::member(data.meta, "review"), "red_flags");
  if (!external && !flags.empty()) {
    // Ends the bullet list above. Without the blank line, the bold label would be read as a
    // continuation of the last bullet.
    doc.blank();
    doc.para("**红队警告**：");
    for (size_t i = 0; i < flags.size() && i < 8; ++i)
      doc.add("- ⚠ " + one_line(text_of(flags[i])));
  }
  doc.rule();
}

void first_three(Doc& doc, const ReportData& data) {
  doc.heading("## 二、这期最该先做的 3 件事");
  const Json& review = json::member(data.meta, "review");
  const Json& top3 = items(review, "top3");
  int n = 0;
  for (const Json& entry : top3) {
    doc.heading(fmt::format("### {}. {}", ++n, line_of(entry, "name_zh")));
    doc.add("- **为什么是它**：" + line_of(entry, "why_zh"));
    doc.add("- **明天就能做的第一步**：" + line_of(entry, "first_step_zh"));
  }
  // When the review names nothing, the first three cards worth doing take its place, in card
  // order, with score and verdict in place of the reasons. n is still 0 here because the loop
  // above did not run, so the headings start at 1.
  if (top3.empty()) {
    for (const Json& card : data.opps) {
      if (n == 3) break;
      if (!worth_doing(card)) continue;
      doc.heading(fmt::format("### {}. {}", ++n, line_of(card, "name_zh")));
      doc.add("- " + line_of(card, "one_liner_zh"));
      doc.add(fmt::format("- 评分 {} / {} · {}", total_text(card),
                          one_line(grade_label(text(card, "grade"))),
                          line_of(card, "verdict_label")));
    }
  }
  std::string note = one_line(text(review, "portfolio_note_zh"));
  // one_line has already dropped leading blanks, so a note made of blanks is empty here and gets
  // no heading.
  if (!note.empty()) {
    doc.heading("### 组合策略");
    doc.para(note);
  }
  doc.rule();
}

void ranking(Doc& doc, const ReportData& data, bool external) {
  doc.heading("## 三、机会排行榜");
  // The columns are assembled in the same order as the cells of each row below: five for
  // outsiders, seven otherwise. Both places test external and must stay in step.
  std::vector<std::string_view> header = {"#", "机会", "目标用户"};
  if (!external) header.insert(header.end(), {"评分", "裁决"});
  header.insert(header.end(), {"定价", "一句话"});
  doc.table_head(header);
  int n = 0;
  for (const Json& card : data.opps) {
    doc.begin_row();
    doc.raw_cell(std::to_string(++n));
    cells(doc, card, {"name_zh", "persona_zh"});
    if (!external) {
      // Raw because of the bold marks around the total; the grade is outside text and therefore
      // goes through _md_cell on its own.
      doc.raw_cell(fmt::format("**{}** {}", total_text(card), _md_cell(text(card, "grade"))));
      cells(doc, card, {"verdict_label"});
    }
    doc.cell(text(card, "pricing", "price_points"));
    cells(doc, card, {"one_liner_zh"});
    doc.end_row();
  }
  // Without this blank line the note on the weights would be taken as one more table row.
  doc.blank();
  // Fixed text, not read from the scoring tables, so a change of the weights has to be repeated
  // here. The figures add up to 100: 20 + 15 + 15 + 15 + 10 + 10 + 10 + 5.
  doc.add(
      "评分权重：付费意愿 20 / 供给缺口 15 / 痛点频率 15 / 单人可行 15 / AI 杠杆 10 / 护城河 10 / "
      "到账速度 10 / 分发 5。");
  doc.rule();
}

// Expects finished bullets, markers and escapes included. The blank lines around them keep the
// list apart from the label and from what follows.
void list_block(Doc& doc, std::string_view label, const std::vector<std::string>& lines) {
  doc.para(label);
  for (const std::string& line : lines) doc.add(line);
  doc.blank();
}

void evidence(Doc& doc, const Json& card) {
  std::vector<std::string> lines;
  int shown = 0;
  for (const Json& item : items(card, "evidence")) {
    if (shown++ == 4) break;
    std::string url = text::trim(text(item, "url"));
    // Angle brackets make the address a link that shows itself. link_target encodes spaces and
    // angle brackets, which would end it early.
    std::string where = is_web_link(url) ? "<" + link_target(url) + ">" : "";
    std::string id = line_of(item, "signal_id");
    if (!id.empty()) where += "（" + id + "）";
    // Cut first and escaped second, so the limit applies to the quote itself and no escape is
    // split.
    std::string quote = "- " + one_line(text::cut(text(item, "quote"), 160));
    if (where.empty()) {
      lines.push_back(quote);
    } else {
      // Two spaces at the end force a line break, and the indent of the next line keeps the
      // address inside the same bullet.
      lines.push_back(quote + "  ");
      lines.push_back("  " + where);
    }
  }
  if (!lines.empty()) list_block(doc, "**证据**：", lines);
}

void existing_solutions(Doc& doc, const Json& card) {
  std::vector<std::string> lines;
  for (const Json& item : items(card, "existing_solutions")) {
    // Looks at the lines already made, so at most five solutions are listed.
    if (lines.size() == 5) break;
    lines.push_back(fmt::format("- {}：{}；弱点：{}", line_of(item, "name"), line_of(item, "price"),
                                line_of(item, "weakness")));
  }
  if (!lines.empty()) list_block(doc, "**现有方案**：", lines);
}

// The value comes in already escaped; a blank one writes neither label nor line.
void labelled(Doc& doc, std::string_view label, const std::string& value) {
  if (!text::trim(value).empty()) doc.para(std::string(label) + value);
}

void market_and_plan(Doc& doc, const Json& card) {
  labelled(doc, "**竞争格局**：", line_of(card, "competition_zh"));
  labelled(doc, "**为什么是现在**：", line_of(card, "why_now_zh"));
  const Json& market = json::member(card, "market");
  if (filled(market)) {
    std::string method = line_of(market, "size_method");
    // The method is a remark on the estimate, so its brackets appear only together with it.
    doc.para(fmt::format("**市场**：{}；预算线索：{}；规模估算：{}{}",
                         line_of(market, "who_pays_zh"), line_of(market, "budget_hint"),
                         line_of(market, "size_estimate"),
                         method.empty() ? "" : "（" + method + "）"));
  }
  const Json& solution = json::member(card, "solution");
  if (filled(solution)) {
    list_block(doc, "**打法**：",
               {"- MVP：" + line_of(solution, "mvp_scope_zh"),
                "- AI 角色：" + line_of(solution, "ai_role_zh"),
                fmt::format("- 技术栈 / 数据：{} / {}", line_of(solution, "tech_stack"),
                            line_of(solution, "data_sources")),
                fmt::format("- 单人工期：{}；单次成本：{}", one_line(build_days_text(card)),
                            line_of(solution, "unit_cost_zh")),
                "- 关键风险：" + line_of(solution, "key_risk_zh")});
  }
  const Json& pricing = json::member(card, "pricing");
  if (filled(pricing)) {
    doc.para(fmt::format("**定价**：{} / {}；锚点：{}；第一笔收入：{}", line_of(pricing, "model"),
                         line_of(pricing, "price_points"), line_of(pricing, "anchor_zh"),
                         line_of(pricing, "first_1k_zh")));
  }
  const Json& gtm = json::member(card, "gtm");
  // These three stand on their own: each is left out when its text is blank, so no check on the
  // whole gtm part is needed.
  labelled(doc, "**前 10 个客户**：", line_of(gtm, "first_10_zh"));
  labelled(doc, "**渠道**：", one_line(joined(gtm, "channels", SIZE_MAX, "、")));
  // The keywords are joined first and escaped as one line, which leaves the separators as they
  // are. At most twelve are taken, while the channels have no such limit.
  labelled(doc, "**SEO 关键词**：", one_line(joined(gtm, "seo_keywords", 12, "、")));
  const Json& test = json::member(card, "validation_experiment");
  if (filled(test)) {
    list_block(doc, "**先验证再开发（48-72 小时）**：",
               {"- 假设：" + line_of(test, "hypothesis"), "- 动作：" + line_of(test, "plan_48h"),
                "- 通过标准：" + line_of(test, "pass_threshold"),
                "- 不通过就：" + line_of(test, "fail_action")});
  }
  std::vector<std::string> steps;
  for (const Json& step : items(card, "mvp_plan_14d"))
    steps.push_back("- " + one_line(text_of(step)));
  // Checked here because list_block would print the label even over an empty list.
  if (!steps.empty()) list_block(doc, "**14 天 MVP 计划**：", steps);
}

void scorecard(Doc& doc, const Json& card) {
  std::vector<std::string> parts;
  const Json& scores = json::member(card, "scores");
  for (std::string_view key : scoring::SCORE_KEYS) {
    // A missing score stays in the line as "-", so each card lists the same dimensions in the same
    // order.
    std::string score = text(scores, key);
    parts.push_back(
        fmt::format("{} {}", scoring::SCORE_LABELS.at(key), score.empty() ? "-" : one_line(score)));
  }
  doc.para("**评分明细**：" + text::join(parts, " · "));
  labelled(doc, "**裁决理由**：", line_of(card, "verdict_reason_zh"));
  labelled(doc, "**一手证据怎么算**：", one_line(joined(card, "first_party_reasons", 6, "；")));
  // At most five risks and five stop conditions, each group joined into a single paragraph.
  labelled(doc, "**风险**：", one_line(joined(card, "risks_zh", 5, "；")));
  labelled(doc, "**出现这些就停手**：", one_line(joined(card, "kill_conditions", 5, "；")));
}

void details(Doc& doc, const ReportData& data, bool external) {
  doc.heading("## 四、机会详情");
  int n = 0;
  for (const Json& card : data.opps) {
    // Skipped cards count too, so the number in the heading is the card's row in the ranking.
    ++n;
    if (!detailed(card)) continue;
    doc.heading(fmt::format("### {}. {}（{} 分 · {}）", n, line_of(card, "name_zh"),
                            total_text(card), line_of(card, "verdict_label")));
    doc.para("**一句话**：" + line_of(card, "one_liner_zh"));
    doc.para("**目标用户**：" + line_of(card, "persona_zh"));
    doc.para("**痛点**：" + line_of(card, "pain_zh"));
    std::string trend = trend_text(data, card);
    if (!trend.empty()) doc.para("**痛点趋势**：" + trend);
    if (auto lines = first_party_lines(card, external); !lines.empty()) {
      // The lines are this function's own copy, so they can be turned into escaped bullets in
      // place.
      for (std::string& line : lines) line = "- " + one_line(line);
      list_block(doc, "**一手证据**：", lines);
    }
    evidence(doc, card);
    existing_solutions(doc, card);
    market_and_plan(doc, card);
    if (!external) scorecard(doc, card);
    doc.rule();
  }
}

void distribution(Doc& doc, const ReportData& data) {
  doc.heading("## 五、信号分布与本期模式");
  // Each entry joins a caption, a key in stats and the function that turns a code into its label;
  // a further distribution needs a label function with the same signature.
  for (auto [caption, key, word] : {std::tuple{"**来源分布**：", "by_source", &labels::source},
                                    std::tuple{"**付费信号分布**：", "by_money", &labels::money}}) {
    std::vector<std::string> parts;
    for (const auto& [code, n] : ranked_counts(json::member(data.stats, key))) {
      parts.push_back(fmt::format("{} {}", word(code), n));
    }
    doc.para(caption + text::join(parts, "、"));
  }
  for (const Json& pattern : items(data.meta, "patterns")) {
    doc.add("- " + one_line(text_of(pattern)));
  }
}

void dropped(Doc& doc, const ReportData& data) {
  const Json& killed_list = items(data.meta, "killed");
  if (killed_list.empty()) return;
  // From here on a section draws its rule in front, after its empty check, so a section that is
  // left out leaves no rule behind. The sections up to the ranking draw theirs at the end.
  doc.rule();
  doc.heading("## 六、这期主动砍掉的方向");
  doc.table_head({"方向", "砍掉原因"});
  // Twenty rows at most.
  for (size_t i = 0; i < killed_list.size() && i < 20; ++i) {
    doc.begin_row();
    cells(doc, killed_list[i], {"theme", "reason"});
    doc.end_row();
  }
}

void candidates(Doc& doc, const ReportData& data) {
  const Json& list = items(data.candidates);
  if (list.empty()) return;
  doc.rule();
  doc.heading("## 七、本轮新机会候选（每次扫描会变）");
  doc.para(
      "这些是从**最近一轮扫描的新信号**里现算出来的候选，和上面的固定机会卡不同，会随扫描变化：");
  doc.table_head({"#", "方向", "适合谁", "定价参考", "信号数", "第一步"});
  int n = 0;
  for (const Json& c : list) {
    doc.begin_row();
    doc.raw_cell(std::to_string(++n));
    doc.cell(candidate_name(c));
    cells(doc, c, {"persona", "pricing", "count", "first_step"});
    doc.end_row();
  }
  // Only the first candidate is quoted. The early return above guarantees that it exists.
  std::string pain = line_of(list[0], "pain");
  if (!pain.empty()) {
    // Ends the table, so that the quote below is not read as a row of it.
    doc.blank();
    doc.add(fmt::format("> 证据原话：{}（{}）", pain, line_of(list[0], "platform")));
  }
}

void latest_scan(Doc& doc, const ReportData& data) {
  const Json& latest = items(data.latest_signals);
  if (latest.empty()) return;
  doc.rule();
  doc.heading("## 八、本轮扫描结果（实时抓取 · 国内 / 国外）");
  doc.para(
      fmt::format("> 最近一轮扫描新增 {} 条真实信号；下面是这次实际抓到的内容，链接可点开核对。",
                  latest.size()));
  // Two passes over the same signals, domestic first. Only the region "cn" counts as domestic; any
  // other value, an empty one included, goes to the second group.
  for (bool domestic : {true, false}) {
    SignalReader reader;
    // Points into data.latest_signals instead of copying; the report data is const here and
    // outlives the loop.
    std::vector<const Json*> group;
    for (const Json& s : latest) {
      if ((reader.read(s).region == "cn") == domestic) group.push_back(&s);
    }
    // Gives the size of the whole group, although the table stops at fifteen rows: with 40 signals
    // the heading says 40.
    doc.heading(fmt::format("### {}（{} 条）", domestic ? "国内" : "国外", group.size()));
    // An empty group keeps its heading and gets a sentence instead of a table without rows.
    if (group.empty()) {
      doc.para("本轮该地区没有新增。");
      continue;
    }
    doc.table_head({"分", "平台", "人群", "痛点 / 原话", "原帖"});
    for (size_t i = 0; i < group.size() && i < 15; ++i) {
      const SignalTexts& s = reader.read(*group[i]);
      doc.begin_row();
      for (std::string_view cell : {s.score, s.platform, s.persona}) doc.cell(cell);
      doc.cell(text::cut(s.pain, 120));
      doc.link_cell("打开原帖", s.url);
      doc.end_row();
    }
    doc.blank();
  }
}

void signal_library(Doc& doc, const ReportData& data) {
  doc.rule();
  doc.heading("## 附录：信号库（按信号分排序）");
  // Seven names for the seven cells written per row below; the two lists have to change together.
  doc.table_head({"分", "平台", "日期", "付费等级", "人群", "痛点", "链接"});
  SignalReader reader;
  // No row is skipped or moved here, so the score order named in the heading has to come with
  // data.signals.
  const Json& signals = items(data.signals);
  for (size_t i = 0; i < signals.size(); ++i) {
    reader.prefetch(signals, i);
    const SignalTexts& s = reader.read(signals[i]);
    doc.begin_row();
    doc.cell(s.score);
    doc.cell(platform_cell(s.platform, signals[i]));
    doc.cell(s.date);
    doc.cell(labels::money(s.money_level));
    doc.cell(s.persona);
    doc.cell(s.pain);
    doc.link_cell("原帖", s.url);
    doc.end_row();
  }
}

}  // namespace

std::string _md_cell(std::string_view text) { return one_line(text); }

std::string build_markdown(const ReportData& data, bool external) {
  // The estimate grows with the signal table, the part that repeats most: 100 signals reserve
  // 44,096 bytes.
  Doc doc(4096 + items(data.signals).size() * 400);
  title(doc, data, external);
  conclusions(doc, data, external);
  first_three(doc, data);
  ranking(doc, data, external);
  details(doc, data, external);
  distribution(doc, data);
  if (!external) dropped(doc, data);
  candidates(doc, data);
  latest_scan(doc, data);
  signal_library(doc, data);
  // Closes the signal table before the closing line, which would otherwise become its last row.
  doc.blank();
  // Escaped because it is placed between two stars below; a star of its own would end the italics
  // early.
  std::string signature = one_line(data.brand.signature);
  doc.add(external
              ? fmt::format("*本报告由 {} 提供。数据来自公开平台，仅作参考，不构成投资建议。*",
                            signature)
              : fmt::format("*报告由 {} 生成：信号可核验、评分可复算、砍掉有理由。*", signature));
  return valid_text(doc.take());
}

}  // namespace fennix::report
