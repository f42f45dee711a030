/*
 * Checks the fixed template table and the two ways to read it. Both get and keywords look up an
 * id, and an unknown id ends at the general template, whose keyword list is empty.
 */
#include "analysis/templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fennix::templates {
namespace {

TEST(TemplatesTest, TableOrderAndIndex) {
  std::vector<std::string> ids;
  for (const Template& t : TEMPLATES) ids.emplace_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"general", "ecommerce", "indie", "creator", "local",
                                           "service"}));
  ASSERT_EQ(BY_ID.size(), TEMPLATES.size());
  // Compares addresses, so the index has to point into TEMPLATES and not at copies.
  for (const Template& t : TEMPLATES) EXPECT_EQ(BY_ID.at(t.id), &t);
  EXPECT_EQ(TEMPLATES.front().name, "通用雷达");
  EXPECT_EQ(TEMPLATES.back().audience, "设计/营销代理、咨询顾问、外包服务商、自由职业者");
}

TEST(TemplatesTest, GetTrimsAndFallsBackToGeneral) {
  const struct {
    std::string input;
    std::string expected_id;
  } cases[] = {
      {" ecommerce ", "ecommerce"}, {"\u3000indie\t\n", "indie"},
      {"service", "service"},       {"", "general"},
      {"   ", "general"},           {"unknown", "general"},
      {"ECOMMERCE", "general"},     {"eco mmerce", "general"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.input).id, c.expected_id) << "[" << c.input << "]";
  EXPECT_EQ(get().id, "general");
}

TEST(TemplatesTest, KeywordsAreAFreshCopy) {
  EXPECT_TRUE(keywords("general").empty());
  EXPECT_TRUE(keywords("no-such-template").empty());

  std::vector<std::string> words = keywords(" ecommerce ");
  ASSERT_EQ(words.size(), 18u);
  EXPECT_EQ(words.front(), "order");
  EXPECT_EQ(words.back(), "供应链");

  // Changes the returned list to show that the next call still gets the table's 18 words.
  words.clear();
  words.push_back("changed");
  const std::vector<std::string> again = keywords("ecommerce");
  ASSERT_EQ(again.size(), 18u);
  EXPECT_EQ(again.front(), "order");

  EXPECT_EQ(keywords("service").at(14), "SOP");
}

}  // namespace
}  // namespace fennix::templates
