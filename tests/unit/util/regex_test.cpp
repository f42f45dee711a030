/*
 * Exercises Regex on UTF-8 text: matching flags, groups, repeated search, replacement, errors and
 * sharing across threads. Match positions are byte offsets into the subject, even though the
 * pattern itself works on whole characters. Bad patterns are reported when the object is built,
 * bad replacements when replace runs.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace fennix {
namespace {

std::vector<std::pair<size_t, size_t>> spans(const std::vector<RegexMatch>& matches) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& m : matches) out.emplace_back(m.start, m.end);
  return out;
}

TEST(RegexTest, CaselessByDefaultAcrossScripts) {
  EXPECT_TRUE(Regex("need a tool").search("I NEED A TOOL for this"));
  EXPECT_TRUE(Regex("école").search("ÉCOLE"));
  EXPECT_TRUE(Regex("σίσυφος").search("ΣΊΣΥΦΟΣ"));
  // Passing flags replaces the caseless default, so kNone makes case count.
  EXPECT_FALSE(Regex("abc", Regex::kNone).search("ABC"));
  EXPECT_TRUE(Regex("^b$", Regex::kCaseless | Regex::kMultiline).search("a\nB\nc"));
  EXPECT_TRUE(Regex("a.b", Regex::kDotAll).search("a\nb"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
}

TEST(RegexTest, UnicodeClassesOnCjk) {
  auto m = Regex(R"(\p{Han}+)").find("hello 世界 ok");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(0), "世界");
  EXPECT_EQ(m->start, 6u);
  // "hello " is 6 bytes and the two characters take 3 each, so the match ends at 12.
  EXPECT_EQ(m->end, 12u);
  EXPECT_EQ(Regex(R"(\w+)").find("——中文abc！")->group(0), "中文abc");
  EXPECT_TRUE(Regex("^.$").search("😀"));
  EXPECT_TRUE(Regex(R"(^\s$)").search("\u3000"));
  EXPECT_EQ(Regex("[一-龥]{2}").find("abc需求def")->group(0), "需求");
}

TEST(RegexTest, GroupsAndStartOffset) {
  Regex r(R"((\d+)(?:-(\d+))?)");
  auto m = r.find("no 12 here");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups.size(), 3u);
  EXPECT_EQ(m->group(1), "12");
  // Group 2 took no part in the match, so its entry is empty; group() turns that, and an index
  // past the last group such as 9, into an empty string.
  EXPECT_FALSE(m->groups[2]);
  EXPECT_EQ(m->group(2), "");
  EXPECT_EQ(m->group(9), "");
  EXPECT_EQ(r.find("1-2 and 30-40", 3)->group(0), "30-40");
  EXPECT_FALSE(r.find("12", 5));
}

TEST(RegexTest, FindAllStepsOverEmptyMatchesByCharacter) {
  // After x at 0 to 1, an empty match fits before a at 1; then comes x at 2 to 3, and an empty
  // match at the end.
  EXPECT_EQ(spans(Regex("x*").find_all("xax")),
            (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}, {2, 3}, {3, 3}}));
  // Empty matches land on character boundaries only, never inside a CJK character.
  EXPECT_EQ(spans(Regex("").find_all("中文")),
            (std::vector<std::pair<size_t, size_t>>{{0, 0}, {3, 3}, {6, 6}}));
  auto words = Regex(R"(\p{Han}+)").find_all("需求，工具 and 痛点");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2].group(0), "痛点");
  EXPECT_TRUE(Regex("z").find_all("abc").empty());
}

TEST(RegexTest, InvalidUtf8SubjectStillMatches) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_TRUE(
      Regex("b").search("a\xFF"
                        "b"));
  EXPECT_EQ(Regex(R"(\p{Han})").find_all("\xE4中\xFF文").size(), 2u);
}

TEST(RegexTest, Replace) {
  EXPECT_EQ(Regex(R"(\s+)").replace("a  b\u3000\tc", " "), "a b c");
  EXPECT_EQ(Regex(R"((\w+)@(\w+))").replace("me@x, you@y", "$2:$1"), "x:me, y:you");
  EXPECT_EQ(Regex(R"((?<word>需求))").replace("有需求", "[${word}]"), "有[需求]");
  EXPECT_EQ(Regex("(a)|b").replace("ab", "<$1>"), "<a><>");
  EXPECT_EQ(Regex("q").replace("中文", "x"), "中文");
}

TEST(RegexTest, InvalidPatternOrReplacementThrows) {
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
  EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);
  EXPECT_THROW(Regex("a").replace("a", "$9"), std::invalid_argument);
}

TEST(RegexTest, SharedBetweenThreads) {
  const Regex r(R"(\p{Han}{2,})");
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 500; ++k)
        found += static_cast<int>(r.find_all("用户 需要 a 工具").size());
    });
  }
  for (auto& t : threads) t.join();
  // Each call finds three runs of at least two Han characters, so the total is 6000.
  EXPECT_EQ(found.load(), 4 * 500 * 3);
}

}  // namespace
}  // namespace fennix
