/*
 * Loads libcurl with dlopen the first time curl_lib() or curl_missing() is called, and keeps the
 * outcome for the process. Both read the same cached Loaded, so the pointer and the message cannot
 * disagree.
 */
#include "util/curl_lib.h"

#include <dlfcn.h>

#include "util/console.h"
#include "util/library_symbol.h"

namespace fennix::http {
namespace {

// The runtime name of the library (Debian's libcurl4).
constexpr const char* kCurl = "libcurl.so.4";

struct Loaded {
  CurlLib lib{};
  bool ok = false;
  std::string missing;
};

Loaded load() {
  Loaded out;
  // Kept loaded for the life of the process, as curl_global_init expects.
  void* curl = dlopen(kCurl, RTLD_NOW | RTLD_LOCAL);
  if (!curl) {
    out.missing =
        std::string("无法加载网络库 libcurl（") + dlerror() + "），请安装 libcurl4 后重启";
    say(out.missing);
    return out;
  }
  CurlLib& lib = out.lib;
  decltype(&::curl_global_init) global_init = nullptr;
  std::string name;
  // The chain stops at the first lookup that fails, and `name` then goes into the message.
  bool ok = find_symbol(curl, "curl_global_init", global_init, name) &&
            find_symbol(curl, "curl_easy_init", lib.easy_init, name) &&
            find_symbol(curl, "curl_easy_setopt", lib.easy_setopt, name) &&
            find_symbol(curl, "curl_easy_perform", lib.easy_perform, name) &&
            find_symbol(curl, "curl_easy_getinfo", lib.easy_getinfo, name) &&
            find_symbol(curl, "curl_easy_strerror", lib.easy_strerror, name) &&
            find_symbol(curl, "curl_easy_cleanup", lib.easy_cleanup, name) &&
            find_symbol(curl, "curl_slist_append", lib.slist_append, name) &&
            find_symbol(curl, "curl_slist_free_all", lib.slist_free_all, name);
  if (!ok) {
    out.missing = "网络库 libcurl 缺少函数 " + name + "，请重新安装 libcurl4 后重启";
    say(out.missing);
    return out;
  }
  // Runs before load() returns, so no caller gets the function table ahead of the global set-up.
  global_init(CURL_GLOBAL_DEFAULT);
  out.ok = true;
  return out;
}

const Loaded& loaded() {
  // A local static is initialised once, with concurrent first callers waiting. A failure is kept
  // too, hence the messages asking for a restart.
  static const Loaded once = load();
  return once;
}

}  // namespace

const CurlLib* curl_lib() { return loaded().ok ? &loaded().lib : nullptr; }

std::string curl_missing() { return loaded().missing; }

}  // namespace fennix::http
