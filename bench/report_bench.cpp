// Writing the three report files for a large database: 10 000 signals and 60 cards, with the
// latest scan's 200 signals and three candidates. Prints the time per run and the peak resident
// memory of the process. The workbook's reference is libxlsxwriter alone writing the same cells;
// the Markdown and HTML times are printed beside those of the plain Python version in
// report_reference.py, run on the same data in the same run, whose texts must be byte-identical
// to ours.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/scoring.h"
#include "report/html.h"
#include "report/markdown.h"
#include "report/report.h"
#include "report/workbook.h"
#include "support/temp_dir.h"
#include "unit/report/xlsx_reader.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using fennix::Json;
using fennix::report::ReportData;

// Builds one synthetic signal purely from its index, so that each run and the Python version work
// on identical data. Every third index gives a Chinese V2EX post, the others an English Hacker
// News one. Every fourth is marked as paying, and the score falls from 90 to 11 before starting
// again at index 80. The totals in data() are typed in by hand from these rules, so a changed
// modulus here needs new totals there.
Json make_signal(int i) {
  bool cn = i % 3 == 0;
  std::string quote =
      cn ? "每个月底都要把三个平台的账单导出来手工对一遍，两个人要花整整两天，出错了还得从头再来，"
           "有没有工具能自动对账？愿意每月付 ¥99。"
         : "I spend every Friday afternoon reconciling Stripe payouts against our invoices by "
           "hand. "
           "I would happily pay $30/month for something that just flags the mismatches.";
  // The ampersand and quotes in the URL and the angle brackets in the Chinese title mean something
  // in HTML, so the byte comparison with the Python texts also covers how both sides write them.
  return {{"id", "sig-bench-" + std::to_string(i)},
          {"cluster", "live"},
          {"source", cn ? "v2ex" : "hn"},
          {"region", cn ? "cn" : "intl"},
          {"platform", cn ? "V2EX · 酷工作" : "Hacker News"},
          {"url", "https://example.com/post/" + std::to_string(i) + "?ref=feed&x=\"1\""},
          {"date", "2026-03-14"},
          {"lang", cn ? "zh" : "en"},
          {"title", cn ? "月底对账太痛苦 <求推荐>" : "Ask HN: reconciling payouts?"},
          {"quote", quote},
          {"persona", cn ? "1–5 人电商团队运营" : "indie SaaS founder"},
          {"pain", quote},
          {"pain_zh", cn ? quote : ""},
          {"money_signal", cn ? "愿意每月付 ¥99" : "$30/month"},
          {"money_level", i % 4 == 0 ? "L3_paying" : "L1_time_cost"},
          {"frequency", "weekly"},
          {"ai_fit", "A"},
          {"confidence", "medium"},
          {"status", "new"},
          {"signal_score", 90 - i % 80}};
}

// Builds one card purely from its index. The remainders spread scores, verdicts and evidence
// strength so that the cards differ: every fifth verdict is "kill", which makes 12 of 60.
// build_days alternates between a number and a text range, so both JSON types pass through the
// report code.
Json make_card(int i) {
  Json evidence = Json::array();
  // Each card cites four consecutive signals of its own: card 0 cites 0 to 3 and card 59 cites 236
  // to 239. All of them exist as long as data() makes at least four signals per card.
  for (int e = 0; e < 4; ++e) {
    evidence.push_back(
        {{"signal_id", "sig-bench-" + std::to_string(i * 4 + e)},
         {"url", "https://example.com/post/" + std::to_string(i * 4 + e)},
         {"quote", "每个月底都要把三个平台的账单导出来手工对一遍，两个人要花整整两天"}});
  }
  // Numbering from 100 keeps the ids at three digits, so 60 cards run from opp-bench-100 to
  // opp-bench-159 and sort the same as text and as numbers.
  return {
      {"id", "opp-bench-" + std::to_string(100 + i)},
      {"name_zh", "自动对账助手 " + std::to_string(i)},
      {"one_liner_zh", "给 1–5 人电商团队的一键多平台对账，月底两天变十分钟"},
      {"persona_zh", "1–5 人电商团队"},
      {"pain_zh", "月底对账要两天，还经常出错"},
      {"target_market", "china"},
      {"money_level", "L3_paying"},
      {"scores",
       {{"pay_willingness", 3 + i % 7},
        {"supply_gap", 4 + i % 5},
        {"pain_frequency", 6},
        {"solo_feasibility", 3 + i % 6},
        {"ai_leverage", 7},
        {"moat", 2 + i % 5},
        {"speed_to_cash", 6},
        {"distribution", 5}}},
      {"verdict", i % 5 == 0 ? "kill" : "validate_first"},
      {"verdict_reason_zh", "付费证据明确，但护城河一般"},
      {"evidence", evidence},
      {"evidence_check", {{"evidence_strength", i % 2 ? "strong" : "weak"}}},
      {"existing_solutions",
       Json::array({{{"name", "某对账 SaaS"}, {"price", "¥299/月"}, {"weakness", "不支持拼多多"}},
                    {{"name", "Excel 模板"}, {"price", "免费"}, {"weakness", "全靠手工"}}})},
      {"competition_zh", "有大厂但不做小卖家"},
      {"why_now_zh", "平台结算规则刚变"},
      {"market",
       {{"who_pays_zh", "店主"},
        {"budget_hint", "¥100–300/月"},
        {"size_estimate", "10 万家"},
        {"size_method", "自上而下"}}},
      {"solution",
       {{"mvp_scope_zh", "导入两个平台的账单并标出差异"},
        {"ai_role_zh", "匹配差异、解释原因"},
        {"tech_stack", "Python + SQLite"},
        {"data_sources", "平台导出"},
        {"build_days", i % 2 ? Json(5) : Json("7-14 天")},
        {"unit_cost_zh", "¥0.1"},
        {"key_risk_zh", "平台改导出格式"}}},
      {"pricing",
       {{"model", "订阅"},
        {"price_points", "¥99/月"},
        {"anchor_zh", "会计外包 ¥800/月"},
        {"first_1k_zh", "10 家店"}}},
      {"gtm",
       {{"first_10_zh", "卖家群、小红书"},
        {"channels", {"卖家群", "小红书", "知乎"}},
        {"seo_keywords", {"对账", "拼多多对账", "多平台对账"}}}},
      {"validation_experiment",
       {{"hypothesis", "卖家愿付 ¥99"},
        {"plan_48h", "发落地页 + 10 个私信"},
        {"pass_threshold", "5 人预付"},
        {"fail_action", "换人群"}}},
      {"mvp_plan_14d", {"第 1-3 天：导入", "第 4-10 天：匹配", "第 11-14 天：交付 3 家"}},
      {"risks_zh", {"平台封接口", "客单价低", "获客贵"}},
      {"kill_conditions", {"两周无人付费"}}};
}

// The one data set shared by all the benchmarks and the Python comparison. It is built on the
// first call and stays constant until exit, so references to it remain valid. Each benchmark calls
// it before its timing loop, which keeps the building out of the figures.
const ReportData& data() {
  static const ReportData d = [] {
    ReportData d;
    for (int i = 0; i < 10000; ++i) d.signals.push_back(make_signal(i));
    Json cards = Json::array();
    for (int i = 0; i < 60; ++i) cards.push_back(make_card(i));
    d.opps = fennix::report::rank_cards(cards);
    d.meta = {{"date", "2026-03-17"},
              {"exec_summary", {"对账类需求最集中", "付费证据集中在小团队"}},
              {"review", {{"red_flags", {"样本偏少"}}, {"portfolio_note_zh", "先做现金流项目"}}},
              {"patterns", {"手工导出表格"}},
              {"killed", Json::array({{{"theme", "通用聊天机器人"}, {"reason", "红海"}}})}};
    // These totals are not computed and must agree with make_signal over 10 000 indices: multiples
    // of 3 from 0 to 9999 number 3334, leaving 6666 for hn, and multiples of 4 number 2500. No
    // signal has high confidence, hence the 0.
    d.stats = {{"signals", 10000},
               {"high_confidence", 0},
               {"paying_signals", 2500},
               {"opportunities", 60},
               {"by_source", {{"hn", 6666}, {"v2ex", 3334}}},
               {"by_money", {{"L1_time_cost", 7500}, {"L3_paying", 2500}}}};
    // The latest scan is a copy of the first 200 signals, so these records appear both in the full
    // list and in the latest one.
    for (int i = 0; i < 200; ++i) d.latest_signals.push_back(d.signals[i]);
    for (int i = 0; i < 3; ++i) {
      d.candidates.push_back({{"theme", "报表 / 数据"},
                              {"name", "报表自动化/数据整理服务"},
                              {"persona", "运营/财务/猎头"},
                              {"pricing", "¥199–699/月"},
                              {"first_step", "找 5 个人要一份最痛的报表"},
                              {"count", 20 - i},
                              {"pain", "每个月底对账要两天"},
                              {"platform", "V2EX"}});
    }
    // A fixed time instead of the clock keeps the data the same between runs. reference_input()
    // hands the same value to Python.
    d.now = 1773711000;
    return d;
  }();
  return d;
}

// The process id in the name keeps benchmarks running at the same time out of each other's files.
// The path is computed once and the folder is not created here; main() removes it at the end.
fs::path out_dir() {
  static const fs::path dir =
      fs::temp_directory_path() / ("tolvane-report-bench-" + std::to_string(getpid()));
  return dir;
}

void BM_Generate(benchmark::State& state) {
  const ReportData& d = data();
  // Every iteration writes into the same folder, so only one set of report files is left for
  // main() to list. DoNotOptimize keeps the compiler from dropping the unused result.
  for (auto _ : state) benchmark::DoNotOptimize(fennix::report::generate(d, out_dir()));
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);

void BM_Markdown(benchmark::State& state) {
  const ReportData& d = data();
  // compare_with_reference() builds its text with the same arguments, so the text it checks is the
  // one timed here. Change both calls together.
  for (auto _ : state) benchmark::DoNotOptimize(fennix::report::build_markdown(d, false));
}
BENCHMARK(BM_Markdown)->Unit(benchmark::kMillisecond);

void BM_Html(benchmark::State& state) {
  const ReportData& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(fennix::report::build_html(d, false));
}
BENCHMARK(BM_Html)->Unit(benchmark::kMillisecond);

void BM_Workbook(benchmark::State& state) {
  const ReportData& d = data();
  std::string path = (out_dir() / "bench.xlsx").string();
  // A command-line filter can run this benchmark alone, so it cannot count on another one having
  // created the folder.
  fs::create_directories(out_dir());
  for (auto _ : state) fennix::report::build_xlsx(d, path);
}
BENCHMARK(BM_Workbook)->Unit(benchmark::kMillisecond);

// One cell to replay through libxlsxwriter, with row and column counted from zero as the library
// expects. A set number decides that the cell is written as a number; otherwise the text is used.
struct FloorCell {
  lxw_row_t row;
  lxw_col_t col;
  std::string text;
  std::optional<double> number;
  bool styled;
};

struct FloorSheet {
  std::string name;
  std::vector<double> widths;
  bool frozen;
  std::vector<FloorCell> cells;  // in row order, as the report writes them
};

// The cells of a workbook written by build_xlsx, read back once.
std::vector<FloorSheet> floor_sheets() {
  std::string path = (out_dir() / "floor.xlsx").string();
  fs::create_directories(out_dir());
  fennix::report::build_xlsx(data(), path);
  std::optional<fennix::testing::Xlsx> book = fennix::testing::read_xlsx(path);
  // Removed once it is in memory, so that main() does not count it among the report files.
  fs::remove(path);
  // Without the cells there is nothing to compare against, so the benchmark stops here rather than
  // time an empty workbook.
  if (!book) throw std::runtime_error("the benchmark workbook cannot be read back");
  std::vector<FloorSheet> out;
  for (const fennix::testing::XlsxSheet& sheet : book->sheets) {
    FloorSheet floor{sheet.name, {}, !sheet.frozen_at.empty(), {}};
    // The file holds each width with the cell padding added; the report's widths are whole.
    for (double w : sheet.widths) floor.widths.push_back(std::floor(w));
    for (const auto& [ref, value] : sheet.cells) {
      // Splits a reference such as AB12 into letters and digits. The letters are read as a base-26
      // number with A as 1: A gives 1, then B gives 1 * 26 + 2 = 28, stored as column 27 counted
      // from zero. The digits 12 become row 11.
      size_t digits = ref.find_first_of("0123456789");
      lxw_col_t col = 0;
      for (size_t i = 0; i < digits; ++i) col = col * 26 + (ref[i] - 'A' + 1);
      lxw_row_t row = std::stoul(ref.substr(digits)) - 1;
      std::optional<double> number;
      if (sheet.numeric.at(ref)) number = std::stod(value);
      floor.cells.push_back(
          {row, static_cast<lxw_col_t>(col - 1), value, number, sheet.styles.count(ref) > 0});
    }
    // Restores the writing order of the report, row by row and left to right. Order by reference
    // text would not do, since A10 comes before A2 there.
    std::sort(floor.cells.begin(), floor.cells.end(), [](const FloorCell& a, const FloorCell& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    out.push_back(std::move(floor));
  }
  return out;
}

void BM_WorkbookLibraryFloor(benchmark::State& state) {
  // Built on the first call, before the timing loop, so writing and reading back the model
  // workbook is not part of the measured time.
  static const std::vector<FloorSheet> sheets = floor_sheets();
  std::string path = (out_dir() / "bench.xlsx").string();
  for (auto _ : state) {
    // Each iteration creates, fills and closes a whole workbook, as build_xlsx has to. The formats
    // and worksheets belong to the workbook, and workbook_close frees them with it, so none of
    // these pointers may be kept for the next iteration.
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* header = workbook_add_format(wb);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x0F172A);
    format_set_font_color(header, LXW_COLOR_WHITE);
    format_set_bold(header);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    for (const FloorSheet& sheet : sheets) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
      for (size_t col = 0; col < sheet.widths.size(); ++col) {
        worksheet_set_column(ws, col, col, sheet.widths[col], nullptr);
      }
      for (const FloorCell& c : sheet.cells) {
        // Every styled cell gets the one header format, whatever style it had in the report.
        lxw_format* style = c.styled ? header : nullptr;
        if (c.number) {
          worksheet_write_number(ws, c.row, c.col, *c.number, style);
        } else {
          worksheet_write_string(ws, c.row, c.col, c.text.c_str(), style);
        }
      }
      // Only the fact that a sheet is frozen was kept, not where: the split always goes below the
      // first row.
      if (sheet.frozen) worksheet_freeze_panes(ws, 1, 0);
    }
    // libxlsxwriter assembles and writes the file in this call, so it has to stay inside the timed
    // loop.
    if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
  }
}
BENCHMARK(BM_WorkbookLibraryFloor)->Unit(benchmark::kMillisecond);

// The mean time per run of every benchmark, in milliseconds, as the console shows it.
class TimeRecorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as the mean or median of repetitions are passed over. With repetitions,
      // each run replaces the one before, so the last stays. The key is the full benchmark name,
      // which compare_with_reference() looks up literally: adding an argument to a registration
      // would change the name and the comparison would be skipped without a word.
      if (run.run_type == Run::RT_Iteration) ms[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // The base class still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

// The report data and the label tables the Python version needs, as one JSON document.
Json reference_input(const ReportData& d) {
  // data() sets no trends, so this object stays empty for the present data set.
  Json trends = Json::object();
  for (const auto& [id, trend] : d.trends)
    trends[id] = {{"label", trend.label}, {"counts", trend.counts}};
  // An array of key and label pairs, not an object, so that Python receives the scores in the
  // order of SCORE_KEYS.
  Json scores = Json::array();
  for (std::string_view key : fennix::scoring::SCORE_KEYS)
    scores.push_back({key, fennix::scoring::SCORE_LABELS.at(key)});
  Json grades = Json::object();
  for (const auto& [grade, label] : fennix::scoring::GRADE_LABELS)
    grades[std::string(grade)] = label;
  // The labels and the style sheet come from the C++ tables, so the script needs no copy that
  // could drift and break the byte comparison.
  return {{"signals", d.signals},
          {"opps", d.opps},
          {"meta", d.meta},
          {"stats", d.stats},
          {"brand",
           {{"name", d.brand.name}, {"slogan", d.brand.slogan}, {"signature", d.brand.signature}}},
          {"candidates", d.candidates},
          {"latest_signals", d.latest_signals},
          {"trends", trends},
          {"now", d.now},
          {"labels", {{"score", scores}, {"grade", grades}, {"css", fennix::report::HTML_CSS}}}};
}

// Runs python3 on the reference script without a shell; false when it cannot run or fails.
bool run_reference(const fs::path& input, const fs::path& dir) {
  std::string script = std::string(FENNIX_SOURCE_DIR) + "/bench/report_reference.py";
  // These strings own the characters that args points to, so they must live until the spawn call
  // returns. Each path is an argument of its own, so spaces in it need no quoting.
  std::string in = input.string(), out = dir.string();
  std::vector<char*> args = {const_cast<char*>("python3"), script.data(), in.data(), out.data(),
                             nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself. A system may also report a missing program
  // through a child that exits with 127, which the status check below turns into false as well.
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A script ended by a signal counts as failed too, since WIFEXITED is then false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The byte where two texts first differ, or npos when they are equal.
size_t first_difference(std::string_view a, std::string_view b) {
  if (a == b) return std::string_view::npos;
  // When one text is the beginning of the other, the loop ends at the shorter length: "abc" and
  // "abcd" differ at byte 3. The result is npos for equal texts alone.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Prints the Markdown and HTML times beside the Python version's; false when its texts differ.
bool compare_with_reference(const std::map<std::string, double>& ms) {
  // When a filter left out both benchmarks there is no time to set beside Python's, so the script
  // is not started and the result counts as a match.
  if (!ms.count("BM_Markdown") && !ms.count("BM_Html")) return true;
  fs::path dir = out_dir() / "reference";
  fs::create_directories(dir);
  fs::path input = dir / "data.json";
  fennix::json::write_file(input.string(), reference_input(data()), -1);
  if (!run_reference(input, dir)) {
    // A missing Python is no failure of the benchmark: the figures are left out and the exit
    // status stays 0.
    std::printf("(python3 is not installed or the reference failed: no reference figures)\n");
    return true;
  }
  std::optional<Json> times = fennix::json::read_file((dir / "reference-times.json").string());
  bool same = true;
  // Both texts are built here, outside any timing, even if only one benchmark ran. The tuples must
  // have the same element types for the list to be deduced.
  for (auto [bench, file, key, ours] : {std::tuple{"BM_Markdown", "reference.md", "markdown_ms",
                                                   fennix::report::build_markdown(data(), false)},
                                        std::tuple{"BM_Html", "reference.html", "html_ms",
                                                   fennix::report::build_html(data(), false)}}) {
    auto it = ms.find(bench);
    if (it == ms.end()) continue;
    size_t at = first_difference(ours, fennix::testing::read_file(dir / file));
    double python = fennix::json::number(times.value_or(Json::object()), key);
    // The ratio is Python's time over ours: 50 ms against 2 ms prints 25.0x, and a value below 1
    // would mean that Python was faster.
    std::printf("%-12s C++ %8.2f ms   Python %8.2f ms   Python / C++ %6.1fx   %s\n", bench,
                it->second, python, python / it->second,
                at == std::string::npos ? "same text" : "TEXT DIFFERS");
    // The loop goes on after a difference, so one run reports on both the Markdown and the HTML.
    if (at != std::string::npos) {
      std::printf("  first difference at byte %zu\n", at);
      same = false;
    }
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  // Runs after all the benchmarks, so the Python process does not compete with them for the
  // processor.
  bool same = compare_with_reference(recorder.ms);
  std::uintmax_t bytes = 0;
  std::error_code ec;
  // With the error code, a folder that was never created gives an empty listing instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(out_dir(), ec)) {
    // Skips the reference folder, which is no regular file, and bench.xlsx, the output of the
    // workbook benchmarks; what generate() wrote remains to be summed.
    if (!entry.is_regular_file() || entry.path().filename() == "bench.xlsx") continue;
    std::printf("%-48s %10ju bytes\n", entry.path().filename().c_str(), entry.file_size());
    bytes += entry.file_size();
  }
  rusage usage{};
  // Covers everything this process did, including the other benchmarks and the cells read back for
  // the floor, but not the Python child. Linux gives the figure in KiB, hence the division by
  // 1024.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("report files: %ju bytes; peak resident memory: %.1f MiB\n", bytes,
              usage.ru_maxrss / 1024.0);
  fs::remove_all(out_dir(), ec);
  // The exit status is 1 only when a text differs from Python's, so a script can use the benchmark
  // as a check.
  return same ? 0 : 1;
}
