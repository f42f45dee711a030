// The parts of libgd and fontconfig the share image draws with, loaded at the first drawing.
// libgd brings some forty libraries of its own (image codecs, X11); a start that never draws a
// share image — every desktop start — maps none of them and looks up none of their symbols.
// Safe from any thread.
#pragma once

#include <fontconfig/fontconfig.h>
#include <gd.h>

namespace fennix::site {

struct ImageLibs {
  decltype(&::gdFontCacheSetup) gdFontCacheSetup;
  decltype(&::gdImageCreateTrueColor) gdImageCreateTrueColor;
  decltype(&::gdImageDestroy) gdImageDestroy;
  decltype(&::gdImageColorAllocate) gdImageColorAllocate;
  decltype(&::gdImageFilledRectangle) gdImageFilledRectangle;
  decltype(&::gdImageFilledEllipse) gdImageFilledEllipse;
  decltype(&::gdImageStringFT) gdImageStringFT;
  decltype(&::gdImagePngPtr) gdImagePngPtr;
  decltype(&::gdFree) gdFree;
  decltype(&::FcInit) FcInit;
  decltype(&::FcPatternCreate) FcPatternCreate;
  decltype(&::FcPatternAddString) FcPatternAddString;
  decltype(&::FcPatternAddInteger) FcPatternAddInteger;
  decltype(&::FcConfigSubstitute) FcConfigSubstitute;
  decltype(&::FcDefaultSubstitute) FcDefaultSubstitute;
  decltype(&::FcFontMatch) FcFontMatch;
  decltype(&::FcPatternDestroy) FcPatternDestroy;
  decltype(&::FcPatternGetString) FcPatternGetString;
  decltype(&::FcPatternGetCharSet) FcPatternGetCharSet;
  decltype(&::FcCharSetHasChar) FcCharSetHasChar;
};

// The functions, loaded on the first call; nullptr when a library or one of its functions is
// missing (logged once), and then the share image is not drawn.
const ImageLibs* image_libs();

}  // namespace fennix::site
