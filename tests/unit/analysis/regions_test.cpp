#include "analysis/regions.h"

#include <gtest/gtest.h>

namespace fennix::regions {
namespace {

TEST(RegionOf, SourceTableThenLanguageThenPlatform) {
  struct Case {
    std::string source, platform, lang, expected;
  };
  const Case cases[] = {
      {"weibo", "微博热搜", "", "cn"},  // outside the table: the platform decides
      {"websearch", "Bing", "", "intl"},
      {"forum-x", "SomeForum", "zh", "cn"},  // the language decides before the platform
      {"HN", "", "", "intl"},                // ids match in any case
      {" v2ex ", "", "en", "cn"},
      {"reddit", "r/中文", "zh", "intl"},  // a table hit beats language and platform
      {"douyin", "Douyin", "", "intl"},
      {"xiaohongshu", "小红书", "", "cn"},
      {"other", "ひらがな", "", "intl"},  // kana lie outside the ideograph block
      {"other", "日本語", "", "cn"},
      {"", "", "", "intl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(region_of(c.source, c.platform, c.lang), c.expected)
        << c.source << " / " << c.platform << " / " << c.lang;
  }
}

TEST(RegionLabel, OnlyCnIsDomestic) {
  EXPECT_EQ(region_label("cn"), "国内");
  EXPECT_EQ(region_label("intl"), "国外");
  EXPECT_EQ(region_label(), "国外");
  EXPECT_EQ(region_label("CN"), "国外");
}

}  // namespace
}  // namespace fennix::regions
