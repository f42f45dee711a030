/*
 * Checks how a user's choice of interest modules and free extra words becomes one keyword list. A
 * comma-separated string is first reduced to known module ids, then the words of those modules are
 * joined with the extra words, without repeats and up to a cap of 40. Expected lists are built
 * from the module table itself, so most of them follow changes to its words.
 */
#include "analysis/interests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fennix::intel {
namespace {

using Words = std::vector<std::string>;

// The id must exist, since at() throws for an unknown one.
Words module_words(std::string_view id) {
  const auto& words = MODULE_MAP.at(id)->keywords;
  return {words.begin(), words.end()};
}

Words concat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The size of 4 is what shows that keywords are left out: id, name, icon and desc fill the entry.
TEST(InterestsTest, AvailableListsEveryModuleWithoutKeywords) {
  const Json list = available();
  ASSERT_EQ(list.size(), 8u);
  Words ids;
  for (const Json& m : list) {
    ids.push_back(m.at("id"));
    EXPECT_EQ(m.size(), 4u) << m.dump();
  }
  EXPECT_EQ(ids, (Words{"ecommerce", "creator", "indie", "local", "office", "finance", "ai",
                        "education"}));
  EXPECT_EQ(list[6], Json({{"id", "ai"},
                           {"name", "AI 应用 / 智能体"},
                           {"icon", "🤖"},
                           {"desc", "模型、Agent、提示词、工作流"}}));
}

// ASCII and full-width commas both separate, and spaces around an id are trimmed. Ids are
// case-sensitive, unknown ones are dropped, and repeats stay in the order given.
TEST(InterestsTest, SelectedIds) {
  const struct {
    std::string interests;
    Words expected;
  } cases[] = {
      {"ecommerce，ai, foo", {"ecommerce", "ai"}},
      {"", {}},
      {" ，, ", {}},
      {"foo,bar", {}},
      {"Ecommerce", {}},
      {" indie ,,indie，local", {"indie", "indie", "local"}},
  };
  for (const auto& c : cases) EXPECT_EQ(selected_ids(c.interests), c.expected) << c.interests;
}

// Of two spellings that differ in case, the first is kept. In the second call the list still ends
// with a module word, which shows that "AI" was also recognised as a repeat.
TEST(InterestsTest, ExtraWordsFollowModuleWordsWithoutCaseRepeats) {
  EXPECT_EQ(keywords_for({"ai"}, "Notion, notion，发票"),
            concat({module_words("ai"), {"Notion", "发票"}}));
  // "自动化" is in both modules and in the extra words: kept once, where it first appears.
  const Words office_ai = keywords_for({"office", "ai", "nope"}, " 自动化 ,,AI");
  EXPECT_EQ(std::count(office_ai.begin(), office_ai.end(), "自动化"), 1);
  EXPECT_EQ(office_ai.size(), 18u);
  EXPECT_EQ(office_ai[6], "自动化");
  EXPECT_EQ(office_ai.back(), "工作流");
}

// Unknown ids are not the same as no ids: {"foo"} gives an empty list, while an empty selection
// gives the default modules.
TEST(InterestsTest, UnknownIdsContributeNothing) {
  EXPECT_TRUE(keywords_for({"foo"}).empty());
  EXPECT_EQ(keywords_for({"foo"}, "Notion"), Words{"Notion"});
}

TEST(InterestsTest, NoSelectionGivesTheFirstFourModules) {
  const Words words = keywords_for(selected_ids(""));
  EXPECT_EQ(words, concat({module_words("ecommerce"), module_words("creator"),
                           module_words("indie"), module_words("local")}));
  for (const char* later : {"excel", "发票", "llm", "课程"}) {
    EXPECT_EQ(std::find(words.begin(), words.end(), later), words.end()) << later;
  }
}

// Extra words take their room from the end of the module words: two new ones leave 38 of the 40
// places. With 45 extra words no module word remains, and the extras themselves are cut to w0
// through w39.
TEST(InterestsTest, ExtraWordsSurviveTheCap) {
  const Words first_four = keywords_for({});
  Words words = keywords_for({}, "Notion, 发票");
  ASSERT_EQ(words.size(), 40u);
  EXPECT_EQ(Words(words.begin(), words.begin() + 38),
            Words(first_four.begin(), first_four.begin() + 38));
  EXPECT_EQ(words[38], "Notion");
  EXPECT_EQ(words[39], "发票");

  // An extra word already among the kept module words costs no room.
  words = keywords_for({}, "SELLER, Notion");
  ASSERT_EQ(words.size(), 40u);
  EXPECT_EQ(words.front(), "seller");
  EXPECT_EQ(Words(words.begin(), words.begin() + 39),
            Words(first_four.begin(), first_four.begin() + 39));
  EXPECT_EQ(words.back(), "Notion");

  Words many;
  for (int i = 0; i < 45; ++i) many.push_back("w" + std::to_string(i));
  words = keywords_for({"ai"}, [&] {
    std::string joined;
    for (const auto& w : many) joined += w + ",";
    return joined;
  }());
  EXPECT_EQ(words, Words(many.begin(), many.begin() + 40));
}

}  // namespace
}  // namespace fennix::intel
