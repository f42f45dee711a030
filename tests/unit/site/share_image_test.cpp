// The share image: a real 1200 x 630 PNG with the title drawn, the one-liner cut into lines.
#include "site/share_image.h"

#include <gd.h>
#include <gtest/gtest.h>

#include "site_fixture.h"
#include "util/text.h"

namespace fennix::site {
namespace {

// Lengths are counted in characters, not bytes; each 字 takes three bytes in UTF-8. Of the 100
// characters 80 are kept, which gives lines of 34, 34 and 12.
TEST(ShareImage, OneLinerIsCutToEightyCharactersInLinesOfThirtyFour) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "字";
  std::vector<std::string> lines = image_lines(hundred);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(text::length(lines[0]), 34u);
  EXPECT_EQ(text::length(lines[1]), 34u);
  EXPECT_EQ(text::length(lines[2]), 12u);
  EXPECT_TRUE(image_lines("").empty());
}

using ShareImageRoute = SiteTest;

// The hostile card is stored too, to show that markup in a name does not stop its image from being
// drawn.
TEST_F(ShareImageRoute, DrawsTheCardAsA1200By630Png) {
  cards(Json::array({hostile_card(), {{"id", "zh"}, {"name_zh", "发票对账"}, {"total", 72}}}));
  Answer a = get("/og/card/zh.png");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "image/png");
  EXPECT_EQ(a.header("Cache-Control"), "public, max-age=3600");
  // Decoding the body proves that it is a complete PNG. The image belongs to the test and has to
  // be destroyed.
  gdImagePtr img = gdImageCreateFromPngPtr(static_cast<int>(a.body.size()), a.body.data());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(gdImageSX(img), 1200);
  EXPECT_EQ(gdImageSY(img), 630);
  // The title's dark strokes sit in its band, on the light background.
  int dark = 0;
  // The band holds 204 x 70 = 14280 pixels. A blank band would give no dark ones.
  for (int y = 120; y < 190; ++y)
    for (int x = 96; x < 300; ++x)
      if (gdImageRed(img, gdImageGetTrueColorPixel(img, x, y)) < 80) ++dark;
  EXPECT_GT(dark, 200);
  gdImageDestroy(img);

  EXPECT_EQ(get("/og/card/evil.png").status, 200);
  EXPECT_EQ(get("/og/card/none.png").status, 404);
}

TEST_F(ShareImageRoute, ACardThatCannotBeDrawnGetsTheCoverImage) {
  std::string cover = "\x89PNG cover";
  page("assets/og-cover.png", cover);
  // Replaces the routes of the fixture with ones whose drawing function returns no image. The
  // cover needs no valid PNG content, because it is compared byte for byte.
  api::install_routes(site_routes([](const Json&) { return std::nullopt; }));
  cards(Json::array({{{"id", "zh"}, {"name_zh", "发票对账"}, {"total", 72}}}));
  Answer a = get("/og/card/zh.png");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "image/png");
  EXPECT_EQ(a.body, cover);
  EXPECT_EQ(get("/og/card/none.png").status, 404);  // no card is no cover
}

}  // namespace
}  // namespace fennix::site
