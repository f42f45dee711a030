/*
 * Builds workbooks from small fixture data, reads them back and compares what a user of the
 * spreadsheet would see: sheets, cells, styles, links and print setup. Most tests go through
 * write_and_read() and the pattern-based reader; one compares the raw archive parts with recorded
 * ones, and one asks openpyxl for a second opinion. Each test has its own temporary directory and
 * its own copy of the data, so it can change fields before building. Cell references depend on the
 * order of records in the fixture, with row 1 taken by the header.
 */
#include "report/workbook.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/command_output.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "support/unzip.h"
#include "util/text.h"
#include "workbook_edge_data.h"
#include "xlsx_reader.h"

namespace fennix::report {
namespace {

using testing::small_data;
using testing::Xlsx;
using testing::XlsxSheet;

// Builds the file and loads it fully into memory, so the result doesn't need the file afterwards.
// An unreadable archive is recorded with EXPECT, because ASSERT can't be used in a function that
// returns a value; the caller then gets an empty book.
Xlsx write_and_read(const ReportData& data, const testing::TempDir& dir) {
  std::string path = (dir.path() / "book.xlsx").string();
  build_xlsx(data, path);
  std::optional<Xlsx> book = testing::read_xlsx(path);
  EXPECT_TRUE(book);
  return book.value_or(Xlsx{});
}

// What one sheet must look like. Widths stand apart from the header because a sheet without a
// header row still sets its column widths.
struct SheetShape {
  std::string name;
  std::vector<std::string> header;  // empty: no header row
  std::vector<double> widths;
};

// Listed in workbook order, which the first test compares as well as the names. The static is
// built once, so the returned reference stays valid between calls.
const std::vector<SheetShape>& shapes() {
  static const std::vector<SheetShape> all = {
      {"机会排行",
       {"#", "ID", "机会", "一句话", "目标用户", "市场", "总分", "等级", "最终裁决", "趋势",
        "市场空白", "状态", "付费等级", "定价", "前10客户", "48h验证", "风险", "一手证据"},
       {5, 14, 30, 48, 30, 9, 7, 7, 10, 8, 20, 10, 11, 26, 40, 40, 40, 40}},
      {"评分明细",
       {"ID", "机会", "付费意愿", "供给缺口", "痛点频率", "单人可行", "AI 杠杆", "护城河",
        "到账速度", "分发渠道", "总分", "等级", "最终裁决", "一审裁决"},
       {14, 34, 11, 11, 11, 11, 11, 11, 11, 11, 8, 6, 10, 10}},
      {"信号库",
       {"ID", "信号分", "平台", "来源", "日期", "语言", "付费等级", "可信度", "人群", "痛点",
        "原话", "付费证据", "链接"},
       {16, 7, 26, 11, 11, 6, 12, 8, 34, 60, 70, 40, 60}},
      {"证据与竞品",
       {"机会", "证据信号", "证据链接", "证据强度", "竞品", "竞品价格", "竞品弱点"},
       {30, 16, 60, 10, 24, 20, 46}},
      {"砍掉清单", {"方向", "砍掉原因"}, {50, 90}},
      {"说明", {}, {18, 100}},
      {"本轮扫描结果",
       {"地区", "分数", "平台", "人群", "痛点/原话", "原帖链接"},
       {8, 8, 16, 18, 70, 60}},
      {"本轮机会候选", {"#", "方向", "适合谁", "定价", "信号数", "第一步"}, {5, 30, 22, 18, 8, 40}},
  };
  return all;
}

TEST(Workbook, SheetsHeadersWidthsAndFrozenPanes) {
  testing::TempDir dir;
  Xlsx book = write_and_read(small_data(), dir);
  std::vector<std::string> names;
  for (const SheetShape& shape : shapes()) names.push_back(shape.name);
  // Has to stop the test on a mismatch, since the loop below dereferences the sheet looked up by
  // each name.
  ASSERT_EQ(book.names(), names);

  for (const SheetShape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const XlsxSheet& sheet = *book.sheet(shape.name);
    // Fatal too, because the loop indexes both lists by the same i.
    ASSERT_EQ(sheet.widths.size(), shape.widths.size());
    for (size_t i = 0; i < shape.widths.size(); ++i) {
      // Spreadsheet files store the width with the cell padding added, below one character.
      EXPECT_GE(sheet.widths[i], shape.widths[i]) << "column " << i;
      // For a set width of 5, any stored value from 5 up to but not including 6 passes.
      EXPECT_LT(sheet.widths[i], shape.widths[i] + 1) << "column " << i;
    }
    if (shape.header.empty()) {
      EXPECT_EQ(sheet.frozen_at, "");
      continue;
    }
    // row() ends at the last filled column, so a missing, extra or reordered heading breaks the
    // equality.
    EXPECT_EQ(sheet.row(1), shape.header);
    EXPECT_EQ(sheet.frozen_at, "A2");
  }
}

// Looks for the style's pieces in the style part, then checks by style index which cells use it.
TEST(Workbook, HeaderRowsShareTheFilledBoldWhiteStyle) {
  testing::TempDir dir;
  Xlsx book = write_and_read(small_data(), dir);
  const std::string& styles = book.parts["xl/styles.xml"];
  EXPECT_TRUE(
      text::contains(styles, "<patternFill patternType=\"solid\"><fgColor rgb=\"FF0F172A\"/>"));
  EXPECT_TRUE(text::contains(styles, "<b/>"));
  EXPECT_TRUE(text::contains(styles, "<color rgb=\"FFFFFFFF\"/>"));
  EXPECT_TRUE(text::contains(styles, "<alignment vertical=\"center\"/>"));
  const XlsxSheet& ranking = *book.sheet("机会排行");
  std::string header_style = ranking.styles.at("A1");
  // Index 0 is the default cell format, so a header with it would look like plain text.
  EXPECT_NE(header_style, "0");
  // A1 and P1 stand far apart in the same header and must share one index. B2 below it and the
  // title of the help sheet must carry no style index.
  EXPECT_EQ(ranking.styles.at("P1"), header_style);
  EXPECT_EQ(ranking.styles.count("B2"), 0u);
  EXPECT_EQ(book.sheet("说明")->styles.count("A1"), 0u);
}

TEST(Workbook, RowsInRankingOrderWithNumbersAsNumbers) {
  testing::TempDir dir;
  ReportData data = small_data();
  // Twelve counts go in with the label, and the ranking row shows the label alone.
  data.trends["opp-a"] = {"上升", {0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 1, 3}};
  // The stored code has to come out as the readable phrase in column K.
  data.opps[0]["gap"] = "intl_only";
  Xlsx book = write_and_read(data, dir);
  const XlsxSheet& ranking = *book.sheet("机会排行");
  // Seventeen values for eighteen columns: R, the first-hand evidence, is empty for this card, and
  // row() stops at the last filled cell, Q.
  EXPECT_EQ(ranking.row(2),
            (std::vector<std::string>{"1", "opp-a", "自动对账助手", "给小卖家的一键对账",
                                      "1–5 人电商团队", "国内", "73.5", "S", "立刻做", "上升",
                                      "国外已验证、国内空白", "验证中", "已付费", "¥99/月",
                                      "卖家群", "5 人预付", "平台封接口；客单价低"}));
  // Rank and total score must be numeric cells so that they sort and sum as numbers; the grade in
  // H is text.
  EXPECT_TRUE(ranking.numeric.at("A2"));
  EXPECT_TRUE(ranking.numeric.at("G2"));
  EXPECT_FALSE(ranking.numeric.at("H2"));
  EXPECT_EQ(ranking.at("B3"), "opp-b");
  EXPECT_EQ(ranking.at("J3"), "");  // no trend known for the card: an empty cell
  EXPECT_EQ(ranking.at("K3"), "");  // nor a gap
  // Row 5 holds the fourth card: rejected cards are still ranked.
  EXPECT_EQ(ranking.at("C5"), "砍掉的 54.5");

  const XlsxSheet& scores = *book.sheet("评分明细");
  EXPECT_EQ(scores.at("C2"), "8");
  EXPECT_TRUE(scores.numeric.at("C2"));
  EXPECT_EQ(scores.at("N2"), "立刻做");
  EXPECT_EQ(scores.at("N3"), "");  // no first-pass verdict
  EXPECT_EQ(scores.at("N4"), "放弃");

  const XlsxSheet& signals = *book.sheet("信号库");
  // The header and three signals.
  EXPECT_EQ(signals.rows(), 4);
  // A line break and a pipe inside a text stay in the one cell.
  EXPECT_EQ(signals.at("J3"), "月底对账 | 两天\n全靠手工");
  EXPECT_EQ(signals.at("J2"), "reconcile payouts by hand");
  EXPECT_EQ(signals.at("B4"), "");  // missing score stays empty

  // Two evidence items and one competitor make two rows; a card with neither still has one.
  const XlsxSheet& evidence = *book.sheet("证据与竞品");
  // One header row, two rows for the first card and one for each of the three others: 1 + 2 + 3 =
  // 6.
  EXPECT_EQ(evidence.rows(), 6);
  EXPECT_EQ(evidence.row(2),
            (std::vector<std::string>{"自动对账助手", "sig-2", "https://v2ex.example.com/t/2", "强",
                                      "某对账 SaaS", "¥299/月", "不支持拼多多"}));
  // The second evidence item has no competitor beside it, so the row ends at D, and the card's
  // name is repeated in A.
  EXPECT_EQ(evidence.row(3),
            (std::vector<std::string>{"自动对账助手", "sig-9", "javascript:alert(1)", "强"}));
  // Without evidence or competitors, B and C stay empty, yet the strength still stands in D.
  EXPECT_EQ(evidence.row(4), (std::vector<std::string>{"发票催收", "", "", "中"}));

  const XlsxSheet& help = *book.sheet("说明");
  EXPECT_EQ(help.at("A1"), "Fennix · 机会追踪表");
  EXPECT_EQ(help.row(2), (std::vector<std::string>{"数据日期", "2026-03-15"}));
  EXPECT_EQ(help.row(3), (std::vector<std::string>{"信号数", "3"}));
  EXPECT_TRUE(help.numeric.at("B3"));
  EXPECT_EQ(help.at("A8"), "怎么用");

  EXPECT_EQ(book.sheet("本轮扫描结果")->row(2),
            (std::vector<std::string>{"国内", "40", "V2EX", "电商运营", "每个月底对账要两天",
                                      "https://v2ex.example.com/t/2"}));
  EXPECT_EQ(book.sheet("本轮机会候选")->at("B2"), "报表自动化/数据整理服务（报表 / 数据）");
}

// The two scan sheets disappear when their data is empty, while the signal and rejected-idea
// sheets stay with just their header row.
TEST(Workbook, WithoutSignalsOrMetadataTheScanSheetsAreAbsent) {
  ReportData data = small_data();
  data.signals = Json::array();
  data.latest_signals = Json::array();
  data.candidates = Json::array();
  data.meta = Json::object();
  testing::TempDir dir;
  Xlsx book = write_and_read(data, dir);
  EXPECT_EQ(book.names(), (std::vector<std::string>{"机会排行", "评分明细", "信号库", "证据与竞品",
                                                    "砍掉清单", "说明"}));
  EXPECT_EQ(book.sheet("信号库")->rows(), 1);
  EXPECT_EQ(book.sheet("砍掉清单")->rows(), 1);
  // The label is written even without a date to put beside it, so the row has one cell.
  EXPECT_EQ(book.sheet("说明")->row(2), (std::vector<std::string>{"数据日期"}));
}

// Every part byte for byte as recorded before the writer changed; only the moment of writing in
// the document properties differs from run to run.
TEST(Workbook, PartsMatchTheRecordedWorkbookForOddCells) {
  testing::TempDir dir;
  std::string path = (dir.path() / "book.xlsx").string();
  build_xlsx(testing::workbook_edge_data(), path);
  // A std::map sorts the parts by name, so the list of names expected below is in byte order and
  // doesn't depend on their order in the archive.
  std::map<std::string, std::string> parts = testing::unzip(path);
  std::vector<std::string> names;
  for (auto& [name, bytes] : parts) {
    names.push_back(name);
    if (name == "docProps/core.xml") {
      const std::regex moment(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
      // Counted before the replacement, so that a missing or additional time stamp can't be hidden
      // by it.
      EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), moment),
                              std::sregex_iterator()),
                2);
      bytes = std::regex_replace(bytes, moment, "(moment of writing)");
    }
    testing::expect_golden("workbook/" + name, bytes);
  }
  // Sheets 3, 4 and 7 have a relationships part; they are the three with a link column, and a
  // link's target is stored there.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml",
                                             "_rels/.rels",
                                             "docProps/app.xml",
                                             "docProps/core.xml",
                                             "xl/_rels/workbook.xml.rels",
                                             "xl/sharedStrings.xml",
                                             "xl/styles.xml",
                                             "xl/theme/theme1.xml",
                                             "xl/workbook.xml",
                                             "xl/worksheets/_rels/sheet3.xml.rels",
                                             "xl/worksheets/_rels/sheet4.xml.rels",
                                             "xl/worksheets/_rels/sheet7.xml.rels",
                                             "xl/worksheets/sheet1.xml",
                                             "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/sheet3.xml",
                                             "xl/worksheets/sheet4.xml",
                                             "xl/worksheets/sheet5.xml",
                                             "xl/worksheets/sheet6.xml",
                                             "xl/worksheets/sheet7.xml",
                                             "xl/worksheets/sheet8.xml"}));
}

TEST(Workbook, OddTextsReadBackRepairedAndCut) {
  testing::TempDir dir;
  Xlsx book = write_and_read(testing::workbook_edge_data(), dir);
  // The fixture's three signals fill rows 2 to 4, so edge record i is in row i + 5. Row 24 is i =
  // 19, which takes text 0 again because record 0 was emptied. J14 is i = 9, with a pain text of
  // 40001 characters.
  const XlsxSheet& signals = *book.sheet("信号库");
  struct Case {
    std::string ref, text;
  };
  // In I14 the lone lead byte becomes one U+FFFD and the bracket after it survives; the cut-off
  // sequence at the end becomes another. The reader undoes XML entities but not spreadsheet
  // escapes, so I13 shows those as written.
  const std::vector<Case> cases = {
      {"I24", "a&b<c>d\"e'f"},                         // markup escaped and read back
      {"I6", " lead"},                                 // end spaces kept
      {"I14", "bad \xEF\xBF\xBD( utf8 \xEF\xBF\xBD"},  // broken UTF-8 as U+FFFD
      {"I20", "nul"},                                  // a text ends at its NUL
      {"I21", ""},                                     // nothing before the NUL: no cell
      {"I13", "x_x0001_y_x001F_z"},                    // control characters as spreadsheet escapes
  };
  for (const Case& c : cases) EXPECT_EQ(signals.at(c.ref), c.text) << c.ref;
  // at() returns an empty string for an absent cell as well as an empty one, so the count is
  // needed to tell them apart.
  EXPECT_EQ(signals.cells.count("I21"), 0u);
  // Over 32 767 characters a text is cut to the limit; the quote column keeps 500.
  EXPECT_EQ(text::length(signals.at("J14")), 32767u);
  // Row 17 is i = 12, whose quote has 498 + 3 = 501 characters. The length is in characters, not
  // bytes.
  EXPECT_EQ(text::length(signals.at("K17")), 500u);
}

// What openpyxl, the reader most scripts and many viewers build on, finds in the workbook.
constexpr const char* kOpenpyxlReader = R"(import sys, json, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
def link(cell):
    return [cell.value, cell.hyperlink.target if cell.hyperlink else None]
signals = list(book["信号库"].iter_rows(min_row=2))
ranking = book["机会排行"]
def printed(ws):
    fit = ws.sheet_properties.pageSetUpPr
    return [ws.page_setup.orientation, bool(fit and fit.fitToPage), ws.page_setup.fitToWidth,
            ws.page_setup.fitToHeight, ws.print_title_rows]
print(json.dumps({
    "links": [link(row[12]) for row in signals],
    "evidence": [link(row[2]) for row in book["证据与竞品"].iter_rows(min_row=2, max_row=3)],
    "dates": [[row[4].is_date, str(row[4].value)] for row in signals],
    "id_width": ranking.column_dimensions["B"].width,
    "wrapped": [ranking["D2"].alignment.wrap_text, ranking["B2"].alignment.wrap_text],
    "printed": {ws.title: printed(ws) for ws in book.worksheets},
}, ensure_ascii=False))
)";

// Changes the fixture to meet the cases that matter to another reader: an ID wider than usual, a
// link with characters that XML must escape, a link that isn't a web address, and a date that
// doesn't exist. The script prints its findings as JSON, which is compared here.
TEST(Workbook, OpenpyxlReadsLinksDatesWrappedTextsAndThePrintSetup) {
  ReportData data = small_data();
  data.opps[0]["id"] = "opp-seed-10";
  data.opps[0]["evidence"][0]["url"] = "https://v2ex.example.com/t/2?a=1&b=<2>";
  data.signals[0]["url"] = "javascript:alert(1)";
  // February has no 30th, so this value must stay text instead of becoming a date cell.
  data.signals[2]["date"] = "2026-02-30";
  testing::TempDir dir;
  std::string path = (dir.path() / "book.xlsx").string();
  build_xlsx(data, path);
  std::string out = testing::command_output(
      std::string(FENNIX_PYTHON3) + " " +
          testing::shell_quoted(dir.write("read.py", kOpenpyxlReader).string()) + " " +
          testing::shell_quoted(path),
      true);
  std::optional<Json> read = json::parse(out);
  // Prints the script's output on failure, which is otherwise hard to explain from a parse error
  // alone.
  ASSERT_TRUE(read) << out;
  // The J delimiter is needed: the text contains a bracket followed by a quote, which would end a
  // plain raw string. A null target means the address is shown as text with no hyperlink.
  EXPECT_EQ((*read)["links"], Json::parse(R"J([["javascript:alert(1)", null],
      ["https://v2ex.example.com/t/2", "https://v2ex.example.com/t/2"], [null, null]])J"));
  EXPECT_EQ((*read)["evidence"], Json::parse(R"J([
      ["https://v2ex.example.com/t/2?a=1&b=<2>", "https://v2ex.example.com/t/2?a=1&b=<2>"],
      ["javascript:alert(1)", null]])J"));
  // A real date cell reads back as midnight of that day.
  EXPECT_EQ((*read)["dates"], Json::parse(R"J([[true, "2026-03-14 00:00:00"],
      [true, "2026-03-13 00:00:00"], [false, "2026-02-30"]])J"));
  EXPECT_GE((*read)["id_width"].get<double>(), 11.0);  // "opp-seed-10" whole
  // The one-line description in D wraps; the ID in B sets no wrapping, which openpyxl reports as
  // None.
  EXPECT_EQ((*read)["wrapped"], Json::parse("[true, null]"));
  // Landscape, fitted to one page across and, with height 0, as many pages down as needed, with
  // row 1 repeated on each page.
  const Json table = Json::parse(R"J(["landscape", true, 1, 0, "$1:$1"])J");
  // The help sheet has no header row to repeat and keeps the default print setup.
  for (const auto& [name, setup] : (*read)["printed"].items())
    EXPECT_EQ(setup, name == "说明" ? Json::parse(R"J([null, false, null, null, null])J") : table)
        << name;
}

// The parent directory doesn't exist; the build must report that and not return as if a file had
// been written.
TEST(Workbook, UnwritablePathThrows) {
  testing::TempDir dir;
  EXPECT_THROW(build_xlsx(small_data(), (dir.path() / "missing" / "book.xlsx").string()),
               std::runtime_error);
}

// Stored codes must be turned into readable words wherever a cell isn't an identifier. The fixture
// is given a source, confidence and market whose codes would otherwise show up.
TEST(Workbook, CodesStayInTheIdColumnsOnly) {
  testing::TempDir dir;
  ReportData data = small_data();
  data.signals[0]["source"] = "websearch";
  data.signals[0]["confidence"] = "high";
  data.opps[0]["target_market"] = "both";
  Xlsx book = write_and_read(data, dir);
  // Compared with the whole cell, so a longer text that merely contains one of these words passes.
  const std::set<std::string> codes = {"L3_paying",    "L2_explicit_wtp",
                                       "L1_time_cost", "L0_rant",
                                       "none",         "both",
                                       "china",        "global",
                                       "cn",           "intl",
                                       "websearch",    "hn",
                                       "v2ex",         "high",
                                       "medium",       "low"};
  for (const XlsxSheet& sheet : book.sheets) {
    // Goes through header and number cells too. The first letter of the reference is enough to
    // tell the column, as the widest sheet ends at R.
    for (const auto& [ref, text] : sheet.cells) {
      // The id columns: 机会排行 and 评分明细 B, 信号库 A, 证据与竞品 B (evidence signal).
      const bool id_column =
          (ref[0] == 'B' && (sheet.name == "机会排行" || sheet.name == "证据与竞品")) ||
          (ref[0] == 'A' && (sheet.name == "评分明细" || sheet.name == "信号库"));
      if (!id_column) {
        EXPECT_FALSE(codes.count(text)) << sheet.name << " " << ref << " " << text;
      }
    }
  }
}

}  // namespace
}  // namespace fennix::report
