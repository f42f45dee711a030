/*
 * Opens the two libraries at run time and fills a table of function pointers, which is handed out
 * complete or not at all. The outcome of the first call stays for the life of the process, failure
 * included, so libraries installed later are picked up only after a restart.
 */
#include "site/image_libs.h"

#include <dlfcn.h>

#include <string>

#include "util/console.h"
#include "util/library_symbol.h"

namespace fennix::site {
namespace {

// The runtime names of the libraries (Debian's libgd3 and libfontconfig1).
constexpr const char* kGd = "libgd.so.3";
constexpr const char* kFontconfig = "libfontconfig.so.1";

const ImageLibs* load() {
  // Kept loaded for the life of the process: fontconfig and libgd's font cache live there.
  void* gd = dlopen(kGd, RTLD_NOW | RTLD_LOCAL);
  void* fc = dlopen(kFontconfig, RTLD_NOW | RTLD_LOCAL);
  if (!gd || !fc) {
    say(std::string("分享图不可用：无法加载图像库（") + dlerror() +
        "），请安装 libgd 与 fontconfig 后重启");
    return nullptr;
  }
  // Static because its address is returned and used long after this call.
  static ImageLibs libs;
  std::string missing;
// One name gives both the symbol to look up and the member to fill, so the two cannot drift apart.
#define FENNIX_FIND(lib, name) find_symbol(lib, #name, libs.name, missing)
  // The chain stops at the first function that is not found.
  bool ok = FENNIX_FIND(gd, gdFontCacheSetup) && FENNIX_FIND(gd, gdImageCreateTrueColor) &&
            FENNIX_FIND(gd, gdImageDestroy) && FENNIX_FIND(gd, gdImageColorAllocate) &&
            FENNIX_FIND(gd, gdImageFilledRectangle) && FENNIX_FIND(gd, gdImageFilledEllipse) &&
            FENNIX_FIND(gd, gdImageStringFT) && FENNIX_FIND(gd, gdImagePngPtr) &&
            FENNIX_FIND(gd, gdFree) && FENNIX_FIND(fc, FcInit) &&
            FENNIX_FIND(fc, FcPatternCreate) && FENNIX_FIND(fc, FcPatternAddString) &&
            FENNIX_FIND(fc, FcPatternAddInteger) && FENNIX_FIND(fc, FcConfigSubstitute) &&
            FENNIX_FIND(fc, FcDefaultSubstitute) && FENNIX_FIND(fc, FcFontMatch) &&
            FENNIX_FIND(fc, FcPatternDestroy) && FENNIX_FIND(fc, FcPatternGetString) &&
            FENNIX_FIND(fc, FcPatternGetCharSet) && FENNIX_FIND(fc, FcCharSetHasChar);
#undef FENNIX_FIND
  if (!ok) {
    say("分享图不可用：图像库缺少函数 " + missing + "，请重新安装 libgd 与 fontconfig 后重启");
    return nullptr;
  }
  return &libs;
}

}  // namespace

const ImageLibs* image_libs() {
  // C++ runs this initializer once, even when several threads arrive together; the others wait for
  // its result.
  static const ImageLibs* const loaded = load();
  return loaded;
}

}  // namespace fennix::site
