/*
 * Runs generate on fixture data in temporary folders and inspects what lands on disk: file names,
 * contents, and what remains when a write fails. The returned JSON carries the path of each file,
 * and the tests read the files back through it. The last tests cover the steps before generation,
 * where brand_of fills in names from the settings and rank_cards scores and orders the cards. File
 * names take their time from the fixture's moment of generation, which keeps them predictable.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "report/markdown.h"
#include "report_fixture.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "xlsx_reader.h"

namespace fennix::report {
namespace {

namespace fs = std::filesystem;
using testing::small_data;

// Lists bare names without descending into subfolders. Comparing the whole set also catches
// unexpected leftovers.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out.insert(entry.path().filename().string());
  return out;
}

TEST(Report, WritesTheThreeFilesIntoANewFolder) {
  testing::TempDir dir;
  // Neither data nor reports exists yet, so generate has to create both levels.
  fs::path out = dir.path() / "data" / "reports";
  Json result = generate(small_data(), out);
  EXPECT_EQ(result, (Json{{"md", (out / "小狐报告-20260317-0930.md").string()},
                          {"html", (out / "小狐报告-20260317-0930.html").string()},
                          {"xlsx", (out / "小狐报告-20260317-0930.xlsx").string()},
                          {"external", false}}));
  EXPECT_EQ(files_in(out),
            (std::set<std::string>{"小狐报告-20260317-0930.md", "小狐报告-20260317-0930.html",
                                   "小狐报告-20260317-0930.xlsx"}));
  EXPECT_EQ(testing::read_file(result["md"].get<std::string>()),
            build_markdown(small_data(), false));
  EXPECT_TRUE(testing::read_xlsx(result["xlsx"].get<std::string>()));
}

TEST(Report, ExternalVariantWritesTwoFiles) {
  testing::TempDir dir;
  Json result = generate(small_data(), dir.path(), true);
  // The key stays in the result with an empty string, the same value that a failed workbook gives.
  EXPECT_EQ(result["xlsx"], "");
  EXPECT_EQ(result["external"], true);
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"小狐报告-对外版-20260317-0930.md",
                                                         "小狐报告-对外版-20260317-0930.html"}));
  std::string md = testing::read_file(result["md"].get<std::string>());
  std::string html = testing::read_file(result["html"].get<std::string>());
  for (const std::string* doc : {&md, &html}) {
    EXPECT_FALSE(text::contains(*doc, "红队警告"));
    EXPECT_FALSE(text::contains(*doc, "通用聊天机器人"));
    EXPECT_FALSE(text::contains(*doc, "平台封接口"));
  }
}

TEST(Report, AFailingWorkbookKeepsTheOtherTwoFiles) {
  testing::TempDir dir;
  // A folder already holding the workbook's name makes writing that file fail, while the other two
  // names stay free.
  fs::create_directories(dir.path() / "小狐报告-20260317-0930.xlsx");
  Json result = generate(small_data(), dir.path());
  EXPECT_EQ(result["xlsx"], "");
  EXPECT_TRUE(fs::is_regular_file(result["md"].get<std::string>()));
  EXPECT_TRUE(fs::is_regular_file(result["html"].get<std::string>()));
  // The obstacle must be left in place, not deleted to make room.
  EXPECT_TRUE(fs::is_directory(dir.path() / "小狐报告-20260317-0930.xlsx"));
}

TEST(Report, AnUnwritableFolderReachesTheCaller) {
  testing::TempDir dir;
  // A regular file stands where the folder should be, so nothing can be written. Unlike a failed
  // workbook, this must throw.
  fs::path blocked = dir.write("reports", "not a folder");
  EXPECT_THROW(generate(small_data(), blocked), std::runtime_error);
}

TEST(Report, BaseNameFromTheBrand) {
  // The seconds are dropped, not rounded: 09:30:59 still gives 0930.
  std::time_t now = *timefmt::parse_local("2026-03-17 09:30:59");
  struct Case {
    const char* brand;
    bool external;
    const char* name;
  } cases[] = {
      {"Tolvane", false, "Tolvane报告-20260317-0930"},
      {"A/B:C", false, "ABC报告-20260317-0930"},
      {"\\/:*?\"<>|", false, "Tolvane报告-20260317-0930"},
      {" 小狐 * ", true, "小狐报告-对外版-20260317-0930"},
      {"../up\nline", false, "..upline报告-20260317-0930"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report_base_name(c.brand, c.external, now), c.name) << c.brand;
}

// A brand of any length still names files the system can create: all three are written, none
// is left under a temporary name.
TEST(Report, ALongBrandStillGivesFilesThatCanBeWritten) {
  testing::TempDir dir;
  ReportData data = small_data();
  data.brand.name = std::string(90, 'B');
  // Each of these characters takes three bytes in UTF-8, so 90 + 100 * 3 = 390.
  for (int i = 0; i < 100; ++i) data.brand.name += "狐";  // 390 bytes in all
  Json files = generate(data, dir.path());
  for (const char* format : {"md", "html", "xlsx"}) {
    fs::path file = json::str(files, format);
    ASSERT_FALSE(file.empty()) << format;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // The size is in bytes, and 255 is the usual limit for one name, extension included.
    EXPECT_LE(file.filename().string().size(), 255u) << file;
  }
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Report, LiveCardsReplaceTheStoredCardsInAllThreeFiles) {
  Json raw = testing::report_fixture();
  Json live = {{"id", "live-20260317-01"}, {"name_zh", "今日机会：排班助手"}, {"live", 1}};
  // The live card is in both lists, as in the store. Because live is not empty, report_data takes
  // that list alone, which leaves one card and not the fixture's cards plus one.
  raw["opportunities"].push_back(live);
  raw["live"] = Json::array({live});
  ReportData data = testing::report_data(raw);
  ASSERT_EQ(data.opps.size(), 1u);

  testing::TempDir dir;
  Json result = generate(data, dir.path());
  std::string md = testing::read_file(result["md"].get<std::string>());
  std::string html = testing::read_file(result["html"].get<std::string>());
  std::optional<testing::Xlsx> book = testing::read_xlsx(result["xlsx"].get<std::string>());
  ASSERT_TRUE(book);
  // A workbook keeps cell texts in this shared part, so searching it covers the sheets that refer
  // to it.
  std::string strings = book->parts["xl/sharedStrings.xml"];
  for (const std::string* doc : {&md, &html, &strings}) {
    EXPECT_TRUE(text::contains(*doc, "今日机会：排班助手"));
    EXPECT_FALSE(text::contains(*doc, "发票催收"));
    EXPECT_FALSE(text::contains(*doc, "砍掉的 55.0"));
  }
}

TEST(ReportData, BrandFromTheSettings) {
  struct Case {
    Json settings;
    const char* name;
    const char* slogan;
    const char* signature;
  } cases[] = {
      {Json::object(), "Tolvane", "", "Tolvane"},
      {{{"brand_name", "  小狐 "}, {"report_signature", " "}}, "小狐", "", "小狐"},
      {{{"brand_name", ""}, {"brand_slogan", " 看见机会 "}, {"report_signature", " 张三 "}},
       "Tolvane",
       "看见机会",
       "张三"},
  };
  // Values are trimmed first, and one that is then blank counts as missing. The signature falls
  // back to the resolved brand name, so " " gives the trimmed brand, and empty settings give the
  // default for both.
  for (const Case& c : cases) {
    Brand brand = brand_of(c.settings);
    EXPECT_EQ(brand.name, c.name) << c.settings.dump();
    EXPECT_EQ(brand.slogan, c.slogan) << c.settings.dump();
    EXPECT_EQ(brand.signature, c.signature) << c.settings.dump();
  }
}

TEST(ReportData, CardsAreScoredAndRanked) {
  Json all = Json::array({
      {{"id", "a"}, {"verdict", "watch"}},
      {{"id", "b"}},
      {{"id", "c"}, {"verdict", "build_now"}, {"total", 99}},
      {{"id", "d"}},
      "not a card",
  });
  Json ranked = rank_cards(all);
  std::vector<std::string> ids;
  for (const Json& card : ranked) ids.push_back(card["id"]);
  // The verdict decides here, as no card has scores: build_now first, watch last. Cards b and d
  // have no verdict, rank between them and keep their input order. The plain string is dropped.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "d", "a"}));
  EXPECT_EQ(ranked[0]["total"], 50.0);  // the stored total is replaced by the payload
  EXPECT_EQ(ranked[0]["grade"], "A");
  // A card without a verdict gets this label by default.
  EXPECT_EQ(ranked[1]["verdict_label"], "先验证");
}

}  // namespace
}  // namespace fennix::report
