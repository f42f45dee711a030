/*
 * Builds the internal workbook from a ReportData, one function per sheet, called in turn by
 * build_xlsx. Each function asks Book for a Sheet and feeds it values cell by cell. Sheet keeps a
 * row and column cursor and turns each value into a number, boolean, link, date or text according
 * to its type and its column. Text passes through one path that repairs and shortens it before the
 * column's kind is applied. The cells gather in a WorkbookFile, and Book::close must come last to
 * put them on disk.
 */
#include "report/workbook.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/labels.h"
#include "analysis/regions.h"
#include "analysis/scoring.h"
#include "report/fields.h"
#include "report/workbook_file.h"
#include "util/text.h"

namespace fennix::report {
namespace {

// The longest text a spreadsheet cell holds, in characters.
constexpr size_t kCellChars = 32767;

// What a column holds beyond plain values: web addresses that open when clicked, or days
// ("2026-03-14") that spreadsheets sort and filter as dates.
enum class Kind { value, link, date };

// The kind is left out in most column lists and then means plain values; the order of the columns
// must match the order in which a row's cells are put.
struct Column {
  std::string_view header;
  double width;
  Kind kind = Kind::value;
};

// A column made this wide holds long texts, which wrap instead of running out of the cell.
constexpr double kWrappedFrom = 30;

// The spreadsheet day number of a "YYYY-MM-DD" text after 1900 (days since 1899-12-30), or
// nothing.
std::optional<int> spreadsheet_day(std::string_view s) {
  // Gives -1 for a non-digit, which the range checks on year, month and day then reject.
  auto digits = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The length is tested first, so the fixed positions read here and in digits() exist.
  // "2026-3-14" has nine characters and stays text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  // The month is checked before it indexes kDays, which allows 29 days in February; the leap test
  // handles the other years. Spreadsheets count a 29 February 1900 that never was, so the
  // 1899-12-30 epoch doesn't fit the start of that year.
  if (y <= 1900 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap))
    return std::nullopt;
  // Days from 1970-01-01 of the civil date (H. Hinnant's algorithm), moved to the 1899 epoch.
  int era_y = m <= 2 ? y - 1 : y;
  // Years start in March here, so that a leap day falls at the end. For 2026-03-14: era 5, yoe 26,
  // doy 13, doe 9490 + 6 - 0 + 13 = 9509, and the result is 730485 + 9509 - 719468 + 25569 =
  // 46095.
  int era = era_y / 400, yoe = era_y - era * 400;
  int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

// The text of a value cut to its first `chars` characters.
struct Cut {
  // A reference, not a copy: a Cut must be used while the record it points into is alive, as
  // signal_library does within one row call.
  const Json& value;
  size_t chars;
};

// Cells are written as they are read from the records: a text member goes to the file as it
// is stored, and only text that needs repair or cutting is copied.
class Sheet {
 public:
  using Style = WorkbookFile::Style;

  // The sheet belongs to the Book's WorkbookFile and must outlive this object.
  explicit Sheet(WorkbookFile::Sheet& file) : file_(file) {}

  void widths(const std::vector<double>& widths) {
    for (size_t col = 0; col < widths.size(); ++col) file_.width(col, widths[col]);
  }

  // Widths, a styled header row with panes frozen below it, and the print setup of a table.
  void header(const std::vector<Column>& columns) {
    std::vector<double> w;
    for (const Column& c : columns) w.push_back(c.width);
    widths(w);
    // While this style is set, put_valid ignores column kinds, so the titles of link and date
    // columns are written as plain headers.
    style_ = Style::header;
    for (const Column& c : columns) put(c.header);
    end_row();
    style_ = Style::plain;
    columns_ = columns;
    file_.freeze_top_row();
    file_.print_as_table();
  }

  // The comma fold puts the values from left to right, so argument order is column order. Cells
  // already put in the current row stay in front of them, which score_details relies on.
  template <typename... Values>
  void row(const Values&... values) {
    (put(values), ...);
    end_row();
  }

  // Numbers stay numbers; a missing value is an empty cell.
  void put(const Json& value) {
    if (value.is_string()) {
      put(std::string_view(value.get_ref<const std::string&>()));
    } else if (value.is_number()) {
      put(value.get<double>());
    } else if (value.is_boolean()) {
      file_.boolean(row_, col_++, value.get<bool>(), style_);
    } else if (value.is_null()) {
      // The cursor still moves on; otherwise every later value of the row would land one column
      // too far left.
      ++col_;
    } else {
      put(text_of(value));
    }
  }
  void put(double number) { file_.number(row_, col_++, number, style_); }
  // Takes counters and counts of any integer type. A C++ bool would also come here and be written
  // as 1 or 0; only a JSON boolean becomes a boolean cell.
  template <typename N>
  requires std::is_integral_v<N>
  void put(N number) { put(static_cast<double>(number)); }
  void put(const std::string& s) { put(std::string_view(s)); }
  void put(const char* s) { put(std::string_view(s)); }
  // No text is an empty cell.
  void put(const std::optional<std::string>& s) {
    if (s) {
      put(*s);
    } else {
      ++col_;
    }
  }
  void put(const Cut& cut) {
    // A UTF-8 character takes at least one byte, so 500 bytes can't exceed 500 characters. A quote
    // of 200 Chinese characters takes 600 bytes and goes through text::cut, which counts
    // characters.
    if (cut.value.is_string() && cut.value.get_ref<const std::string&>().size() <= cut.chars) {
      put(cut.value);  // no more bytes than characters to keep: nothing to cut
    } else {
      put(text::cut(text_of(cut.value), cut.chars));
    }
  }

  // A cell's text ends at its first NUL; broken UTF-8 reads as U+FFFD.
  void put(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    // The size is in bytes, so passing this test proves that the text fits without counting
    // characters. Longer or broken text goes through the copy below, repaired first so that the
    // cut works on valid UTF-8.
    if (s.size() <= kCellChars && text::is_valid_utf8(s)) {
      put_valid(s);
      return;
    }
    std::string repaired = text::valid_utf8(s);
    if (repaired.size() > kCellChars) repaired = text::cut(repaired, kCellChars);
    put_valid(repaired);
  }

  void end_row() {
    ++row_;
    col_ = 0;
  }

 private:
  // A text in the form its column asks for.
  void put_valid(std::string_view s) {
    // Null in the header row, past the last column and on sheets without columns such as the help
    // sheet; the text is then written in the current style.
    const Column* column =
        style_ == Style::plain && col_ < columns_.size() ? &columns_[col_] : nullptr;
    // Text in a link column that is no web address falls through and is written as ordinary text,
    // so nothing is lost. The same holds for a date column whose text is no full date.
    if (column && column->kind == Kind::link && is_web_link(s)) {
      file_.link(row_, col_++, s);
    } else if (auto day =
                   column && column->kind == Kind::date ? spreadsheet_day(s) : std::nullopt) {
      file_.number(row_, col_++, *day, Style::date);
    } else {
      // A column of exactly 30 wraps, one of 26 does not. Link and date columns never wrap,
      // however wide they are.
      bool wrapped = column && column->kind == Kind::value && column->width >= kWrappedFrom;
      file_.text(row_, col_++, s, wrapped ? Style::wrapped : style_);
    }
  }

  WorkbookFile::Sheet& file_;
  Style style_ = Style::plain;
  // A copy, because the tables pass brace lists that are gone once the header is written.
  std::vector<Column> columns_;  // of a table sheet
  uint32_t row_ = 0;
  // Each value put moves this on by one, empty cells included, and end_row() sets it back to 0.
  uint16_t col_ = 0;
};

// Turns an empty label into no value, so that put() skips the cell instead of writing an empty
// text into it.
std::optional<std::string> unless_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The file is written only by close(); a workbook abandoned before that leaves no file.
class Book {
 public:
  explicit Book(std::string path) : path_(std::move(path)) {}

  Sheet& plain(std::string_view name) {
    // Held by pointer so that the reference handed out stays valid when later sheets make the
    // vector grow.
    sheets_.push_back(std::make_unique<Sheet>(file_.add_sheet(std::string(name))));
    return *sheets_.back();
  }

  Sheet& table(std::string_view name, const std::vector<Column>& columns) {
    Sheet& sheet = plain(name);
    sheet.header(columns);
    return sheet;
  }

  // Failures are rethrown with a hint for the user. generate() catches them, prints the message
  // and delivers the report without a workbook.
  void close() {
    try {
      file_.write(path_, std::time(nullptr));
    } catch (const std::exception& e) {
      throw std::runtime_error("写入工作簿失败（请确认报告文件夹存在且可写）: " +
                               std::string(e.what()));
    }
  }

 private:
  std::string path_;
  WorkbookFile file_;
  // Declared after file_ and so destroyed before it, since each Sheet refers into that file.
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

// The number in the first column is just the position in data.opps, so the cards must already be
// ranked. The 18 values of each row match the 18 columns one by one; add or move both together.
void ranking(Book& book, const ReportData& data) {
  Sheet& s = book.table("机会排行", {{"#", 5},
                                     {"ID", 14},
                                     {"机会", 30},
                                     {"一句话", 48},
                                     {"目标用户", 30},
                                     {"市场", 9},
                                     {"总分", 7},
                                     {"等级", 7},
                                     {"最终裁决", 10},
                                     {"趋势", 8},
                                     {"市场空白", 20},
                                     {"状态", 10},
                                     {"付费等级", 11},
                                     {"定价", 26},
                                     {"前10客户", 40},
                                     {"48h验证", 40},
                                     {"风险", 40},
                                     {"一手证据", 40}});
  int n = 0;
  for (const Json& card : data.opps) {
    s.row(++n, json::member(card, "id"), json::member(card, "name_zh"),
          json::member(card, "one_liner_zh"), json::member(card, "persona_zh"),
          Json(labels::market(text(card, "target_market"))), json::member(card, "total"),
          json::member(card, "grade"), json::member(card, "verdict_label"),
          unless_empty(trend_label(data, card)),
          unless_empty(labels::of(labels::GAP, text(card, "gap"), "")),
          json::member(card, "status"), Json(labels::money(text(card, "money_level"))),
          json::member(json::member(card, "pricing"), "price_points"),
          json::member(json::member(card, "gtm"), "first_10_zh"),
          json::member(json::member(card, "validation_experiment"), "pass_threshold"),
          joined(card, "risks_zh", 3, "；"),
          json::member(json::member(card, "first_party"), "summary"));
  }
}

// Header and rows both loop over SCORE_KEYS, so the score columns stay aligned when a key is added
// or moved.
void score_details(Book& book, const Json& opps) {
  std::vector<Column> columns = {{"ID", 14}, {"机会", 34}};
  for (std::string_view key : scoring::SCORE_KEYS) {
    columns.push_back({scoring::SCORE_LABELS.at(key), 11});
  }
  columns.insert(columns.end(), {{"总分", 8}, {"等级", 6}, {"最终裁决", 10}, {"一审裁决", 10}});
  Sheet& s = book.table("评分明细", columns);
  for (const Json& card : opps) {
    s.put(json::member(card, "id"));
    s.put(json::member(card, "name_zh"));
    for (std::string_view key : scoring::SCORE_KEYS) {
      s.put(json::member(json::member(card, "scores"), key));
    }
    // The card's own `verdict` fills the last column beside the final `verdict_label`, so a reader
    // can see where the two differ. A card without one gets an empty cell.
    std::string own = text(card, "verdict");
    s.row(json::member(card, "total"), json::member(card, "grade"),
          json::member(card, "verdict_label"),
          own.empty() ? std::nullopt : std::optional(verdict_label(own)));
  }
}

void signal_library(Book& book, const Json& signals) {
  Sheet& s = book.table("信号库", {{"ID", 16},
                                   {"信号分", 7},
                                   {"平台", 26},
                                   {"来源", 11},
                                   {"日期", 11, Kind::date},
                                   {"语言", 6},
                                   {"付费等级", 12},
                                   {"可信度", 8},
                                   {"人群", 34},
                                   {"痛点", 60},
                                   {"原话", 70},
                                   {"付费证据", 40},
                                   {"链接", 60, Kind::link}});
  // Cells hold stored text, except codes turned into labels and the quote, which is cut to 500
  // characters to keep rows readable.
  for (const Json& sig : items(signals)) {
    s.row(json::member(sig, "id"), json::member(sig, "signal_score"),
          Json(platform_cell(text(sig, "platform"), sig)),
          Json(labels::source(text(sig, "source"))), json::member(sig, "date"),
          json::member(sig, "lang"), Json(labels::money(text(sig, "money_level"))),
          Json(labels::confidence(text(sig, "confidence"))), json::member(sig, "persona"),
          pain_of(sig), Cut{json::member(sig, "quote"), 500}, json::member(sig, "money_signal"),
          json::member(sig, "url"));
  }
}

void evidence_and_competitors(Book& book, const Json& opps) {
  Sheet& s = book.table("证据与竞品", {{"机会", 30},
                                       {"证据信号", 16},
                                       {"证据链接", 60, Kind::link},
                                       {"证据强度", 10},
                                       {"竞品", 24},
                                       {"竞品价格", 20},
                                       {"竞品弱点", 46}});
  static const Json none;
  for (const Json& card : opps) {
    const Json& evidence = items(card, "evidence");
    const Json& rivals = items(card, "existing_solutions");
    std::string strength =
        labels::of(labels::EVIDENCE, text(card, "evidence_check", "evidence_strength"), "中");
    // Evidence and competitors are separate lists printed side by side; sharing a row does not
    // link them. Three pieces of evidence and one competitor give three rows, the last two with
    // empty competitor cells. A card with neither still gets one row.
    size_t n = std::max<size_t>({evidence.size(), rivals.size(), 1});
    for (size_t i = 0; i < n; ++i) {
      const Json& e = i < evidence.size() ? evidence[i] : none;
      const Json& r = i < rivals.size() ? rivals[i] : none;
      s.row(json::member(card, "name_zh"), json::member(e, "signal_id"), json::member(e, "url"),
            strength, json::member(r, "name"), json::member(r, "price"),
            json::member(r, "weakness"));
    }
  }
}

// The sheet is created even when nothing was dropped and then shows only its header.
void dropped(Book& book, const Json& meta) {
  Sheet& s = book.table("砍掉清单", {{"方向", 50}, {"砍掉原因", 90}});
  for (const Json& e : items(meta, "killed"))
    s.row(json::member(e, "theme"), json::member(e, "reason"));
}

// Weights and rules are fixed text, not read from the scoring code: a change there must be
// repeated here. The weights listed add up to 100.
void help(Book& book, const ReportData& data) {
  Sheet& s = book.plain("说明");
  s.widths({18, 100});
  s.row("Fennix · 机会追踪表");
  s.row("数据日期", json::member(data.meta, "date"));
  s.row("信号数", json::integer(data.stats, "signals"));
  s.row("含付费证据", json::integer(data.stats, "paying_signals"));
  s.row("机会数", json::integer(data.stats, "opportunities"));
  s.row("评分权重",
        "付费意愿20 / 供给缺口15 / 痛点频率15 / 单人可行15 / AI杠杆10 / 护城河10 / "
        "到账速度10 / 分发5");
  s.row("裁决规则",
        "护城河<4 或 付费意愿<4 → 最多观察；单人可行性<4 → 放弃；证据弱且无付费 → 观察");
  s.row("怎么用", "每周更新状态列（待验证→验证中→已开工/已放弃），只保留 1-3 个在验证中");
}

void latest_scan(Book& book, const Json& latest) {
  // Tested before the table is created, so an empty scan adds no sheet.
  if (items(latest).empty()) return;
  Sheet& s = book.table("本轮扫描结果", {{"地区", 8},
                                         {"分数", 8},
                                         {"平台", 16},
                                         {"人群", 18},
                                         {"痛点/原话", 70},
                                         {"原帖链接", 60, Kind::link}});
  size_t n = 0;
  for (const Json& sig : items(latest)) {
    // Stops at the 201st signal: the first 200 are written, in the order given.
    if (n++ == 200) break;
    const Json& score = json::member(sig, "signal_score");
    // Any region other than "cn", a missing one included, is shown as international, and a score
    // that is not a number becomes 0 instead of an empty cell.
    s.row(regions::region_label(text(sig, "region") == "cn" ? "cn" : "intl"),
          score.is_number() ? score.get<double>() : 0.0, json::member(sig, "platform"),
          json::member(sig, "persona"), text::cut(pain_of(sig), 300), json::member(sig, "url"));
  }
}

void candidates(Book& book, const Json& list) {
  // As with the latest scan, no candidates means no sheet.
  if (items(list).empty()) return;
  Sheet& s = book.table(
      "本轮机会候选",
      {{"#", 5}, {"方向", 30}, {"适合谁", 22}, {"定价", 18}, {"信号数", 8}, {"第一步", 40}});
  int n = 0;
  for (const Json& c : items(list)) {
    s.row(++n, candidate_name(c), json::member(c, "persona"), json::member(c, "pricing"),
          json::member(c, "count"), json::member(c, "first_step"));
  }
}

}  // namespace

// Sheets are added in the order of these calls. An exception before close() leaves nothing at
// `path`, which generate() passes as a temporary name and renames only after this returns.
void build_xlsx(const ReportData& data, const std::string& path) {
  Book book(path);
  ranking(book, data);
  score_details(book, data.opps);
  signal_library(book, data.signals);
  evidence_and_competitors(book, data.opps);
  dropped(book, data.meta);
  help(book, data);
  latest_scan(book, data.latest_signals);
  candidates(book, data.candidates);
  book.close();
}

}  // namespace fennix::report
