// The launch kit: its layout for a full card, the fallbacks of a sparse one, and the export
// file name made from outside text.
#include "analysis/assets.h"

#include <gtest/gtest.h>

namespace fennix {
namespace {

// A card with the fields the kit reads filled in. Its five quotes include an empty one and one
// with outer spaces, to test how quotes are chosen.
Json card() {
  return {{"id", "live-20240915-01"},
          {"name_zh", "发票归档助手"},
          {"one_liner_zh", "帮小事务所自动归档发票"},
          {"persona_zh", "小事务所"},
          {"pain_zh", "每个月手工整理几百张发票，月底总是加班到很晚还容易出错"},
          {"pricing", {{"model", "订阅"}, {"price_points", "¥299/月"}}},
          {"gtm",
           {{"first_10_zh", "会计群"},
            {"channels", {"V2EX", "小红书"}},
            {"seo_keywords", {"发票 工具"}}}},
          {"solution", {{"mvp_scope_zh", "上传即归档"}}},
          {"evidence",
           {{{"quote", " 一 "}},
            {{"quote", ""}},
            {{"quote", "二"}},
            {{"quote", "三"}},
            {{"quote", "四"}}}}};
}

TEST(LaunchKitTest, LayoutOfAFullCard) {
  std::string kit = assets::build_assets(card());
  EXPECT_TRUE(kit.starts_with(
      "# 发票归档助手 · 先卖素材包\n\n> 用法：今晚就挑其中 1 条发出去。不要等产品做完。\n\n---\n\n"
      "## 一、一句话卖点\n\n**帮小事务所自动归档发票**\n\n- 目标客户：小事务所\n"));
  // Quotes are trimmed, empty ones skipped, and the first three that remain are used; 四 is the
  // fourth and is left out.
  EXPECT_NE(kit.find("他们原话是这么说的：\n\n> 一\n\n> 二\n\n> 三\n\n### 我们怎么做（3 步）"),
            std::string::npos);
  EXPECT_NE(kit.find("2. AI 先出一版结果：上传即归档\n"), std::string::npos);
  EXPECT_NE(kit.find("标题：做了个「发票归档助手」，专门解决每个月手工整理几百张发票，月底总是加班"
                     "到很晚还容易出错…\n"),
            std::string::npos);
  EXPECT_NE(kit.find("Where to post: V2EX、小红书\n"), std::string::npos);
  EXPECT_NE(kit.find("- 你的差异化说明里，尽量带上这些搜索词：发票 工具\n"), std::string::npos);
  EXPECT_TRUE(kit.ends_with("- 优先触达渠道：会计群\n\n*由Fennix生成 · 模板可直接改*\n"));
}

TEST(LaunchKitTest, FallbacksOfASparseCard) {
  // No evidence, persona or pain, and an empty price: the kit must still be complete.
  Json sparse = {{"name_zh", "X"}, {"pricing", {{"model", "按次"}, {"price_points", ""}}}};
  std::string kit = assets::build_assets(sparse);
  EXPECT_NE(kit.find("他们原话是这么说的：\n\n> （把 1-3 条原话贴这里）\n\n"), std::string::npos);
  EXPECT_NE(kit.find("Title: I built a tiny tool for small teams who still do this manually"),
            std::string::npos);
  // The missing persona leaves nothing between 给 and 的, and the sentence around it stays.
  EXPECT_NE(kit.find("「我在做一个给的小工具"), std::string::npos);
  // An empty price adds nothing after the pricing model, not even a separator.
  EXPECT_NE(kit.find("**价格**：按次\n"), std::string::npos);
  EXPECT_NE(kit.find("**假设**：有 ≥3 个客户愿意为这个结果付费/预付\n"), std::string::npos);
  // The path goes on below "model", which is a string and has no members, so the lookup returns
  // the default instead of failing.
  EXPECT_EQ(assets::_p(sparse, {"pricing", "model", "deeper"}, "none"), "none");
}

TEST(LaunchKitTest, ExportNamesFromOutsideText) {
  Json c = {{"id", "c1"},
            {"name_zh", std::string("a/b\\c:d*e?f\"g<h>i|j\x01k\nl") + std::string(70, 'z')}};
  // Characters that file names or folders cannot hold, control characters and the line break are
  // removed, which leaves 12 letters and 70 z. The cut at 60 characters keeps 48 of the z, and the
  // time stamp is added after it.
  std::string name = assets::file_name(c, "20240915-120000");
  EXPECT_EQ(name, "卖点素材-abcdefghijkl" + std::string(48, 'z') + "-20240915-120000.md");
  // Without a name the card's id takes its place.
  EXPECT_EQ(assets::file_name({{"id", "c1"}}, "s"), "卖点素材-c1-s.md");
}

}  // namespace
}  // namespace fennix
