/*
 * Runs the batch step on small folders of raw cluster files and checks the library, the line file,
 * the digest and the hypotheses it writes. The BatchRun tests copy the fixture into a temporary
 * data folder, call run through run_batch and read the outputs back from disk, while others call
 * load_cluster_file, build_digest or data_dir directly. The clock is process-wide state: it has to
 * be set before a run whose dates are compared and reset before the clock object goes away.
 */
#include "analysis/batch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::batch {
namespace {

namespace fs = std::filesystem;

// The time is parsed as local time, so the dates and times written in the outputs read the same in
// whatever time zone the tests run.
class FixedClock : public Clock {
 public:
  std::time_t now() const override { return *timefmt::parse_local("2026-10-17 09:30:00"); }
};

// Expected ids use 6 digits and the dedupe key uses 12, so the length is left to the caller.
std::string md5_prefix(const std::string& data, size_t digits) {
  return hash::md5_hex(data).substr(0, digits);
}

std::vector<std::string> ids(const Json& signals) {
  std::vector<std::string> out;
  for (const Json& sig : signals) out.push_back(sig["id"].get<std::string>());
  return out;
}

std::vector<std::string> ids(const std::vector<Signal>& signals) {
  std::vector<std::string> out;
  for (const Signal& sig : signals) out.push_back(sig.id);
  return out;
}

// A data folder holding a copy of the fixture's raw files, run on a fixed clock.
class BatchRun : public ::testing::Test {
 protected:
  // The data folder has to exist first, because a recursive fs::copy creates the target folder
  // itself but not its parents.
  void SetUp() override {
    set_clock(&clock_);
    fs::create_directories(data());
    fs::copy(fs::path(FENNIX_TEST_DATA) / "batch" / "raw", data() / "raw",
             fs::copy_options::recursive);
  }
  void TearDown() override { set_clock(nullptr); }

  fs::path data() const { return dir_.path() / "data"; }
  Json run_batch(const std::optional<std::string>& date = std::nullopt) {
    return run(data(), date, log_);
  }
  // Dereferences the read result unchecked, so call it only after a run that wrote the library.
  Json library() const { return *json::read_file((data() / "signals" / "signals.json").string()); }

  FixedClock clock_;
  testing::TempDir dir_;
  std::ostringstream log_;
};

TEST_F(BatchRun, KeepsTheBestCopyOfEveryPostAndSortsByScore) {
  Json stats = run_batch();

  EXPECT_EQ(stats["signals"], 6);
  EXPECT_EQ(stats["duplicates"], 2);
  EXPECT_EQ(stats["files"], 4);
  // Comparing the dumped text also fixes the order of the members: larger counts come first and
  // equal counts go by name, as with appstore and other at 2, then hn and reddit at 1. The counts
  // add up to the 6 signals kept.
  EXPECT_EQ(json::dump(stats["by_source"]), R"({"appstore":2,"other":2,"hn":1,"reddit":1})");
  EXPECT_EQ(json::dump(stats["by_money"]),
            R"({"L0_rant":2,"L2_explicit_wtp":2,"L1_time_cost":1,"L3_paying":1})");
  EXPECT_EQ(json::dump(stats["by_lang"]), R"({"en":5,"zh":1})");

  Json lib = library();
  EXPECT_EQ(lib["generated_at"], "2026-10-17T09:30:00");
  EXPECT_EQ(lib["count"], 6);
  EXPECT_EQ(lib["duplicates_removed"], 2);
  EXPECT_EQ(lib["source_files"], 4);
  const std::string feed = "https://itunes.apple.com/us/rss/customerreviews/id=123/json";
  // Score first (73, 56, 52, 19, 19, 18); the two feed reviews of equal score by date.
  const std::vector<std::string> expected = {
      "sig-alpha-" + md5_prefix("I would pay $20 a month for a tool that merges invoices from "
                                "all my shops",
                                6),
      "g-1",
      "b-backup",
      "sig-beta-" + md5_prefix(feed, 6),
      "review-1",
      "sig-alpha-" + md5_prefix("https://example.com/tie", 6),
  };
  // A record without its own id gets one made from its cluster and a hash. The hash is taken from
  // the link, or from the quote when there is no link, as in the first entry.
  EXPECT_EQ(ids(lib["signals"]), expected);

  // The same link in two clusters: the later copy scored 52 replaced the first one's 40.
  const Json& backup = lib["signals"][2];
  EXPECT_EQ(backup["cluster"], "beta");
  EXPECT_EQ(backup["signal_score"], 52);
  // Equal scores: the copy from the first file stays.
  const Json& tie = lib["signals"][5];
  EXPECT_EQ(tie["cluster"], "alpha");
  EXPECT_EQ(tie["signal_score"], 18);
  // One feed address, two reviews: both stay.
  EXPECT_EQ(lib["signals"][3]["url"], feed);
  EXPECT_EQ(lib["signals"][4]["url"], feed);

  // The line file repeats the library's signals in the same order, one per line, with a line break
  // after the last one too.
  std::string lines = testing::read_file(data() / "signals" / "signals.jsonl");
  std::string expected_lines;
  for (const Json& sig : lib["signals"]) expected_lines += json::dump(sig) + "\n";
  EXPECT_EQ(lines, expected_lines);
}

TEST(BatchLibrary, EachBetterCopyReplacesTheOneKeptBefore) {
  testing::TempDir dir;
  // The folder is read in name order: b replaces a, c replaces b, d is worse than c, and e only
  // equals c and so does not replace it. Four of the five copies count as duplicates, including
  // those that were kept for a while.
  const std::pair<const char*, const char*> copies[] = {
      {"a", "low"}, {"b", "medium"}, {"c", "high"}, {"d", "medium"}, {"e", "high"}};
  for (const auto& [id, confidence] : copies) {
    dir.write(std::string("raw/2026-10-20/collect-") + id + ".json",
              std::string(R"([{"url": "https://example.com/same", "id": ")") + id +
                  R"(", "confidence": ")" + confidence + R"("}])");
  }
  std::ostringstream log;
  Json stats = run(dir.path(), std::nullopt, log);
  EXPECT_EQ(stats["duplicates"], 4);
  Json lib = *json::read_file((dir.path() / "signals" / "signals.json").string());
  EXPECT_EQ(ids(lib["signals"]), std::vector<std::string>{"c"});
}

// The dedupe key is hashed from the quote with spaces, punctuation and the currency sign removed,
// so copies that differ only in those still match. The record's collected_at is the clock's day,
// 2026-10-17, although its folder is 2026-10-18.
TEST_F(BatchRun, NormalisesEveryFieldOfARawRecord) {
  run_batch();
  Json expected = {
      {"id", "g-1"},
      {"cluster", "gamma"},
      {"source", "other"},
      {"platform", "小红书 笔记"},
      {"url", ""},
      {"date", "2026-03-07"},
      {"lang", "zh"},
      {"title", "记账 太麻烦"},
      {"quote", "每天手工对账两小时， 愿意付费 ¥30 一个月"},
      {"quote_zh", ""},
      {"persona", "个体店主"},
      {"pain", "手工对账"},
      {"pain_zh", "手工对账"},
      {"workaround", ""},
      {"money_signal", "¥30 一个月"},
      {"money_level", "L3_paying"},
      {"frequency", "daily"},
      {"audience_hint", ""},
      {"ai_fit", "B"},
      {"confidence", "low"},
      {"notes", "人工采集"},
      {"collected_at", "2026-10-17"},
      {"status", "new"},
      {"dedupe_key", md5_prefix("每天手工对账两小时愿意付费30一个月", 12)},
      {"signal_score", 56},
  };
  EXPECT_EQ(library()["signals"][1], expected);
}

TEST_F(BatchRun, GathersHypothesesAndSkipsUnparseableFiles) {
  run_batch();
  const std::string broken = (data() / "raw" / "2026-10-18" / "collect-broken.json").string();
  // The check stops at the colon because the parser's own message follows it.
  EXPECT_NE(log_.str().find("[warn] 跳过无法解析的文件 " + broken + ": "), std::string::npos)
      << log_.str();
  EXPECT_NE(log_.str().find("[ok] 写出 " + (data() / "signals" / "signals.json").string() +
                            " / digest.md / hypotheses.json"),
            std::string::npos);

  Json hypotheses = *json::read_file((data() / "hypotheses" / "hypotheses.json").string());
  EXPECT_EQ(hypotheses["generated_at"], "2026-10-17");
  EXPECT_EQ(hypotheses["count"], 2);
  // The bare-list file has none; the cluster comes from the file name.
  EXPECT_EQ(hypotheses["hypotheses"][0]["cluster"], "alpha");
  EXPECT_EQ(hypotheses["hypotheses"][1]["cluster"], "gamma");
  EXPECT_EQ(hypotheses["hypotheses"][1]["theme"], "记账");

  std::string digest = testing::read_file(data() / "signals" / "digest.md");
  EXPECT_NE(digest.find("### beta（2 条）\n- [b-backup] r/homelab | 2026-10-16 | "),
            std::string::npos);
  // The signal ids of a hypothesis are printed as given: a-backup is listed here although the
  // library holds no signal with that id.
  EXPECT_NE(digest.find("- [gamma] 记账 | 小店自动对账 | signals: g-1,a-backup\n"),
            std::string::npos);
}

TEST_F(BatchRun, DateFilterSelectsOneFolder) {
  Json stats = run_batch("2026-10-18");
  EXPECT_EQ(stats["files"], 2);
  EXPECT_EQ(ids(library()["signals"]), std::vector<std::string>{"g-1"});
}

// Joined as plain paths, the second filter would lead to an existing folder and the dot to raw
// itself, yet both must count as no match.
TEST_F(BatchRun, DateFilterMatchingNothingWritesNothing) {
  // A filter is a folder name, never a path out of raw/.
  for (const std::string filter : {"2030-01-01", "../raw/2026-10-18", "."}) {
    SCOPED_TRACE(filter);
    // The log gathers text over all runs of the fixture, so it is emptied before each exact
    // comparison.
    log_.str("");
    Json stats = run_batch(filter);
    EXPECT_EQ(stats["signals"], 0);
    EXPECT_EQ(stats["duplicates"], 0);
    EXPECT_EQ(stats["files"], 0);
    EXPECT_EQ(log_.str(), "[error] 没有找到采集文件: " +
                              (data() / "raw" / filter / "collect-*.json").string() + "\n");
  }
  EXPECT_FALSE(fs::exists(data() / "signals"));
  EXPECT_FALSE(fs::exists(data() / "hypotheses"));
}

TEST_F(BatchRun, TheTemporariesOfAKilledRunAreRemovedAtTheNextStart) {
  for (const char* left : {"signals/signals.json.tmp", "signals/signals.jsonl.tmp",
                           "signals/digest.md.tmp", "hypotheses/hypotheses.json.tmp"})
    dir_.write(std::string("data/") + left, "{\"generated_at\": ");
  dir_.write("data/signals/notes.md", "mine");
  // The filter matches no folder, which shows that the cleanup happens before the search for input
  // and does not depend on new output. Only the .tmp files go; notes.md and both folders stay.
  run_batch("2030-01-01");  // a run that writes nothing
  std::vector<std::string> kept;
  for (const char* folder : {"signals", "hypotheses"})
    for (const auto& entry : fs::directory_iterator(data() / folder))
      kept.push_back(entry.path().filename().string());
  EXPECT_EQ(kept, std::vector<std::string>{"notes.md"});
}

TEST_F(BatchRun, UnwritableOutputIsAnError) {
  // A plain file in the folder's place makes writing fail whatever rights the user has, which
  // removing write permission would not do for root.
  dir_.write("data/signals", "a file where the folder belongs");
  EXPECT_THROW(run_batch(), std::runtime_error);
}

TEST(LoadClusterFile, NumbersRecordsWithoutIdAndReusedIds) {
  testing::TempDir dir;
  fs::path file = dir.write("collect-c.json", R"([
    {"id": "one", "url": "https://example.com/a"},
    {"id": "one", "url": "https://example.com/b"},
    {"quote": "no id, no link"},
    {"title": "only a title"}
  ])");
  std::unordered_set<std::string> used = {"taken"};
  std::ostringstream log;
  // The set of used ids is both read and extended. The second record repeats the id one and gets a
  // hashed id instead; the last two fall back to the quote and then to the title. Four new ids
  // join the one already there, which makes 5.
  std::vector<Signal> signals = load_cluster_file(file, "c", used, "2026-10-17", log);
  const std::vector<std::string> expected = {
      "one",
      "sig-c-" + md5_prefix("https://example.com/b", 6),
      "sig-c-" + md5_prefix("no id, no link", 6),
      "sig-c-" + md5_prefix("only a title", 6),
  };
  EXPECT_EQ(ids(signals), expected);
  EXPECT_EQ(used.size(), 5u);
  EXPECT_EQ(log.str(), "");
}

TEST(LoadClusterFile, ReadsEveryShapeAsTheParsedFileWouldBe) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // List entries that are not objects are skipped, and nested objects never become records. When a
  // member name repeats, the last value wins, so a later signals value of 5 discards the list read
  // before it. None of these shapes is an error, hence the empty log.
  const Case cases[] = {
      {R"({"signals": [1, "x", null, [{"id": "inside a list"}], {"id": "kept"}]})", {"kept"}},
      {R"({"signals": [{"id": "first"}], "signals": [{"id": "second", "id": "third"}]})",
       {"third"}},
      {R"({"signals": [{"id": "gone"}], "signals": 5})", {}},
      {R"({"signals": {"id": "not a list"}, "other": [{"id": "elsewhere"}]})", {}},
      {R"([{"id": "deep", "extra": {"a": {"b": [[{}], {"id": "nested"}]}}}, 7])", {"deep"}},
      {R"("only text")", {}},
      {R"([])", {}},
  };
  testing::TempDir dir;
  // Each round overwrites the same file and starts with an empty id set, so no case can affect the
  // next.
  for (const Case& c : cases) {
    fs::path file = dir.write("collect-c.json", c.text);
    std::unordered_set<std::string> used;
    std::ostringstream log;
    EXPECT_EQ(ids(load_cluster_file(file, "c", used, "2026-10-17", log)), c.ids) << c.text;
    EXPECT_EQ(log.str(), "") << c.text;
  }

  // Values that are not strings read as their JSON text.
  fs::path file =
      dir.write("collect-c.json",
                R"([{"quote": {"b": [1, 2.5, true]}, "title": ["t",  2], "id": 12, "url": null}])");
  std::unordered_set<std::string> used;
  std::vector<Signal> signals = load_cluster_file(file, "c", used, "2026-10-17");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].quote, R"({"b":[1,2.5,true]})");
  EXPECT_EQ(signals[0].title, R"(["t",2])");
  EXPECT_EQ(signals[0].id, "12");
  EXPECT_EQ(signals[0].url, "");
}

TEST(LoadClusterFile, UnparseableFileGivesNothingAndAWarning) {
  testing::TempDir dir;
  fs::path file = dir.write("collect-c.json", "[{\"id\": \"a\"}, {\"id\": ");
  std::unordered_set<std::string> used;
  std::ostringstream log;
  EXPECT_TRUE(load_cluster_file(file, "c", used, "2026-10-17", log).empty());
  EXPECT_TRUE(log.str().starts_with("[warn] 跳过无法解析的文件 " + file.string() + ": "));
  // The first record was complete before the text broke off, yet its id is not reserved. Otherwise
  // a later file using the same id would be renumbered for a record that was dropped.
  EXPECT_TRUE(used.empty());
}

TEST(BuildDigest, ListsSignalsByClusterThenHypotheses) {
  FixedClock clock;
  set_clock(&clock);
  auto sig = [](const char* id, const char* cluster, const std::string& quote) {
    Signal s;
    s.id = id;
    s.cluster = cluster;
    s.platform = "V2EX";
    s.url = "u";
    s.date = "2026-10-01";
    s.quote = quote;
    s.persona = "开发者";
    s.pain_zh = "痛";
    s.money_level = "L0_rant";
    return s;
  };
  // Thirteen sentences of ten characters make 130, which is over the limit of 120 used in the
  // expected text.
  std::string long_quote;
  for (int i = 0; i < 13; ++i) long_quote += "十个字的一句话，好。";
  // Clusters come out by name, so alpha precedes zeta although it was given second, while s1 and
  // s3 keep their order. The line break in the first quote has to become a space, or the entry
  // would spill over its list line.
  std::vector<Signal> signals = {sig("s1", "zeta", "第一行\n第二行"),
                                 sig("s2", "alpha", long_quote), sig("s3", "zeta", "")};
  // Hypotheses keep the given order instead. The number 3 prints as text, and the missing fields
  // of the second entry leave empty places.
  Json hypotheses = {
      {{"cluster", "zeta"}, {"theme", "主题"}, {"one_line", "一句"}, {"signal_ids", {"s1", 3}}},
      {{"cluster", "alpha"}}};
  std::string expected =
      "# 需求信号摘要（供 AI 聚类与机会化）\n"
      "\n"
      "- 生成时间: 2026-10-17 09:30\n"
      "- 信号总数: 3；采集员假说: 2\n"
      "\n"
      "## 一、信号清单（按集群）\n"
      "\n"
      "### alpha（1 条）\n"
      "- [s2] V2EX | 2026-10-01 | L0_rant | 开发者 | 痛 | 原话: " +
      text::cut(long_quote, 120) +
      " | u\n"
      "\n"
      "### zeta（2 条）\n"
      "- [s1] V2EX | 2026-10-01 | L0_rant | 开发者 | 痛 | 原话: 第一行 第二行 | u\n"
      "- [s3] V2EX | 2026-10-01 | L0_rant | 开发者 | 痛 | 原话:  | u\n"
      "\n"
      "## 二、采集员假说（仅作参考，可能重复/过窄）\n"
      "- [zeta] 主题 | 一句 | signals: s1,3\n"
      "- [alpha]  |  | signals: \n";
  EXPECT_EQ(build_digest(signals, hypotheses), expected);
  set_clock(nullptr);
}

TEST(Digest, ListsTheFirstFiftyOfAClusterAndCountsTheRest) {
  std::vector<Signal> signals(120);
  // Signals 0 to 109 go to big and the other 10 to small. Of the 110, s0 to s49 are listed, which
  // leaves 60 for the closing line, while the heading still gives the full count. The small
  // cluster fits whole and gets no such line.
  for (size_t i = 0; i < signals.size(); ++i) {
    signals[i].id = "s" + std::to_string(i);
    signals[i].cluster = i < 110 ? "big" : "small";
  }
  const std::string digest = build_digest(signals, Json::array());
  EXPECT_NE(digest.find("- 信号总数: 120"), std::string::npos);
  EXPECT_NE(digest.find("### big（110 条）"), std::string::npos);
  EXPECT_NE(digest.find("- [s49] "), std::string::npos);
  EXPECT_EQ(digest.find("- [s50] "), std::string::npos);
  EXPECT_NE(digest.find("- ……另有 60 条，完整列表见 signals.jsonl\n\n### small（10 条）"),
            std::string::npos);
  EXPECT_EQ(digest.find("另有 0 条"), std::string::npos);
}

TEST(DataDir, InstalledSourceOrOverride) {
  testing::TempDir dir;
  const fs::path installed_bin = dir.path() / "inst" / "bin";
  fs::create_directories(dir.path() / "inst" / "share" / "tolvane");
  fs::create_directories(installed_bin);
  const fs::path build = dir.path() / "build";
  const fs::path source = dir.path() / "src";

  unsetenv("FENNIX_BATCH_ROOT");
  // The share folder beside bin marks an installed program, and then the source path is ignored.
  // The build folder has no such neighbour, so the source folder is used, or the program's own
  // folder when the source is empty.
  EXPECT_EQ(data_dir(installed_bin, source), installed_bin / "data");
  EXPECT_EQ(data_dir(build, source), source / "data");
  EXPECT_EQ(data_dir(build, ""), build / "data");

  // The override beats both layouts and is taken as it stands, with no data folder appended. It is
  // unset at the end because the environment is shared by later tests in the process.
  setenv("FENNIX_BATCH_ROOT", "/elsewhere/batch", 1);
  EXPECT_EQ(data_dir(installed_bin, source), fs::path("/elsewhere/batch"));
  EXPECT_EQ(data_dir(build, source), fs::path("/elsewhere/batch"));
  unsetenv("FENNIX_BATCH_ROOT");
}

}  // namespace
}  // namespace fennix::batch
