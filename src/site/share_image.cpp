/*
 * Paints a card's name, one-liner and stored score onto a fixed canvas and returns it as PNG
 * bytes. The fonts are looked up once per process and reused; without a regular font nothing is
 * drawn. Texts are drawn in turn and the first failure stops the rest, so the caller gets a
 * complete picture or nothing. Library calls go through the `ImageLibs` table, and the canvas and
 * the PNG buffer are given back through it too.
 */
#include "site/share_image.h"

#include <memory>

#include "site/image_libs.h"
#include "site/public_cards.h"
#include "util/text.h"

namespace fennix::site {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 630;
constexpr size_t kNameChars = 18;
constexpr size_t kOneLinerChars = 80;
constexpr size_t kLineChars = 34;
constexpr size_t kMaxLines = 3;
// Sizes below are in pixels; libgd takes points at 96 dpi.
constexpr double kPointsPerPixel = 72.0 / 96.0;

struct Fonts {
  std::string regular;
  std::string bold;
};

// The file of the best installed font for Chinese text in that weight, or "" when the match
// cannot draw Chinese (it would show boxes).
std::string find_cjk_font(const ImageLibs& lib, int weight) {
  FcPattern* pattern = lib.FcPatternCreate();
  lib.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  lib.FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  lib.FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  // Both substitutions must run before `FcFontMatch`, which otherwise works on an incomplete
  // pattern.
  lib.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  lib.FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = lib.FcFontMatch(nullptr, pattern, &result);
  lib.FcPatternDestroy(pattern);
  if (!match) return "";
  std::string file;
  FcChar8* path = nullptr;
  FcCharSet* chars = nullptr;
  // A match can come back even when no installed font covers Chinese, so two sample characters are
  // looked up in its charset. `path` and `chars` belong to `match`, which is why the path is
  // copied before `match` is destroyed.
  if (lib.FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
      lib.FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
      lib.FcCharSetHasChar(chars, U'机') && lib.FcCharSetHasChar(chars, U'会'))
    file = reinterpret_cast<const char*>(path);
  lib.FcPatternDestroy(match);
  return file;
}

const Fonts& fonts(const ImageLibs& lib) {
  // A static local is initialised once even when several threads arrive together, so gd's font
  // cache is set up before the first text is drawn. Fonts installed later are seen after a
  // restart.
  static const Fonts found = [&] {
    lib.gdFontCacheSetup();
    Fonts f;
    if (lib.FcInit()) {
      f.regular = find_cjk_font(lib, FC_WEIGHT_REGULAR);
      f.bold = find_cjk_font(lib, FC_WEIGHT_BOLD);
      if (f.bold.empty()) f.bold = f.regular;
    }
    return f;
  }();
  return found;
}

struct ImageDeleter {
  const ImageLibs* lib;
  void operator()(gdImage* img) const { lib->gdImageDestroy(img); }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

int colour(const ImageLibs& lib, gdImagePtr img, unsigned rgb) {
  return lib.gdImageColorAllocate(img, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Draws `s` with the top-left corner of its box at (x, y); false when the font fails.
bool draw_text(const ImageLibs& lib, gdImagePtr img, const std::string& font, int px, unsigned rgb,
               int x, int y, const std::string& s) {
  if (s.empty()) return true;
  int box[8];
  double points = px * kPointsPerPixel;
  auto* font_path = const_cast<char*>(font.c_str());
  auto* str = const_cast<char*>(s.c_str());
  // With a null image gd only measures. It places text by its baseline, so the upper-left corner
  // in box[6] and box[7] is subtracted below: with box[7] = -36 and y = 120 the baseline lands at
  // 156. A null result means success, a string is the error.
  if (lib.gdImageStringFT(nullptr, box, 0, font_path, points, 0, 0, 0, str)) return false;
  return lib.gdImageStringFT(img, box, colour(lib, img, rgb), font_path, points, 0, x - box[6],
                             y - box[7], str) == nullptr;
}

void rounded_rectangle(const ImageLibs& lib, gdImagePtr img, int x1, int y1, int x2, int y2, int r,
                       int c) {
  // Two crossing bars leave the corners open and four circles of radius r fill them; for x 96..430
  // and r 8 their centres are at 104 and 422.
  lib.gdImageFilledRectangle(img, x1 + r, y1, x2 - r, y2, c);
  lib.gdImageFilledRectangle(img, x1, y1 + r, x2, y2 - r, c);
  for (int cx : {x1 + r, x2 - r})
    for (int cy : {y1 + r, y2 - r}) lib.gdImageFilledEllipse(img, cx, cy, 2 * r, 2 * r, c);
}

}  // namespace

std::vector<std::string> image_lines(std::string_view one_liner) {
  std::string cut = text::cut(one_liner, kOneLinerChars);
  std::vector<std::string> lines;
  size_t length = text::length(cut);
  // At 80 characters the starts are 0, 34 and 68, so the last line holds 12.
  for (size_t start = 0; start < length && lines.size() < kMaxLines; start += kLineChars)
    lines.push_back(text::substr(cut, start, kLineChars));
  return lines;
}

std::optional<std::string> draw_card_image(const Json& card) {
  const ImageLibs* libs = image_libs();
  if (!libs) return std::nullopt;
  const ImageLibs& lib = *libs;
  const Fonts& f = fonts(lib);
  if (f.regular.empty()) return std::nullopt;
  Image img(lib.gdImageCreateTrueColor(kWidth, kHeight), ImageDeleter{libs});
  if (!img) return std::nullopt;
  gdImagePtr im = img.get();
  lib.gdImageFilledRectangle(im, 0, 0, kWidth - 1, kHeight - 1, colour(lib, im, 0xf6f7f9));
  lib.gdImageFilledRectangle(im, 0, 0, kWidth - 1, 9, colour(lib, im, 0x0b0f14));
  lib.gdImageFilledRectangle(im, 64, 0, 71, kHeight - 1, colour(lib, im, 0xd9dee5));
  rounded_rectangle(lib, im, 96, 470, 430, 560, 8, colour(lib, im, 0x0b0f14));

  std::string name = text::cut(text::clean(json::str(card, "name_zh")), kNameChars);
  if (text::trim(name).empty()) name = "真实机会卡";
  bool drawn = draw_text(lib, im, f.regular, 20, 0x5f6b7a, 96, 70, "QUESSA / OPPORTUNITY") &&
               draw_text(lib, im, f.bold, 48, 0x0b0f14, 96, 120, name);
  int y = 210;
  // Lines start at y 210, 258 and 306, above the score box at 470.
  for (const std::string& line : image_lines(text::clean(json::str(card, "one_liner_zh")))) {
    drawn = drawn && draw_text(lib, im, f.regular, 30, 0x3b4552, 96, y, line);
    y += 48;
  }
  drawn = drawn &&
          draw_text(lib, im, f.bold, 34, 0xffffff, 120, 488,
                    "评分 " + one_decimal(stored_total(card))) &&
          draw_text(lib, im, f.regular, 20, 0x7c8899, 96, 590, "Tolvane · 从公开抱怨里看见机会");
  if (!drawn) return std::nullopt;

  int size = 0;
  // gd allocates this buffer, so the bytes are copied out and it goes back through `gdFree`.
  void* png = lib.gdImagePngPtr(im, &size);
  if (!png) return std::nullopt;
  std::string out(static_cast<const char*>(png), static_cast<size_t>(size));
  lib.gdFree(png);
  return out;
}

}  // namespace fennix::site
