/*
 * Resolves service names to base addresses from a table that is built on first use and then
 * shared. load merges the built-in list with the override file into a new table, and table() hands
 * out the current one under a mutex. A published table is not modified again: reload swaps in a
 * new one, so a lookup already running finishes on the old one. The reload counter tells callers
 * when to rebuild what they derived from an address.
 */
#include "util/endpoints.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "util/json.h"

namespace fennix::endpoints {
namespace {

struct Default {
  const char* name;
  const char* base;
};

// These names are the whole vocabulary: load replaces addresses but adds no names, so a new
// service must be entered here before a file can override it.
constexpr Default kDefaults[] = {
    {"hn_api", "https://hn.algolia.com"},
    {"hn_site", "https://news.ycombinator.com"},
    {"arctic_shift", "https://arctic-shift.photon-reddit.com"},
    {"reddit_site", "https://www.reddit.com"},
    {"itunes", "https://itunes.apple.com"},
    {"appstore_web", "https://apps.apple.com"},
    {"github_api", "https://api.github.com"},
    {"github_site", "https://github.com"},
    {"producthunt", "https://www.producthunt.com"},
    {"bilibili_api", "https://api.bilibili.com"},
    {"bilibili_site", "https://www.bilibili.com"},
    {"juejin_api", "https://api.juejin.cn"},
    {"juejin_site", "https://juejin.cn"},
    {"v2ex", "https://www.v2ex.com"},
    {"sspai", "https://sspai.com"},
    {"weibo", "https://weibo.com"},
    {"weibo_search", "https://s.weibo.com"},
    {"douyin_api", "https://www.iesdouyin.com"},
    {"douyin_site", "https://www.douyin.com"},
    {"xiaohongshu", "https://www.xiaohongshu.com"},
    {"bing", "https://www.bing.com"},
    {"baidu", "https://www.baidu.com"},
    {"sogou", "https://www.sogou.com"},
    {"tavily", "https://api.tavily.com"},
    {"firecrawl", "https://api.firecrawl.dev"},
    {"brave", "https://api.search.brave.com"},
    {"baidu_top", "https://top.baidu.com"},
    {"cyzone", "https://www.cyzone.cn"},
    {"techcrunch", "https://techcrunch.com"},
    {"entrepreneur", "https://www.entrepreneur.com"},
    {"arxiv", "http://export.arxiv.org"},
    {"kr36", "https://36kr.com"},
    {"jiqizhixin", "https://www.jiqizhixin.com"},
    {"qbitai", "https://www.qbitai.com"},
    {"update", "https://tolvane.app"},
};

using Table = std::map<std::string, std::string, std::less<>>;

void warn(const std::string& message) { std::fprintf(stderr, "endpoints: %s\n", message.c_str()); }

std::shared_ptr<const Table> load() {
  auto table = std::make_shared<Table>();
  for (const auto& d : kDefaults) table->emplace(d.name, d.base);
  const char* path = std::getenv("FENNIX_ENDPOINTS");
  // An unset and an empty variable both mean the built-in table, without a warning.
  if (!path || !*path) return table;
  std::optional<Json> overrides;
  if (std::filesystem::is_regular_file(path)) overrides = json::read_file(path);
  if (!overrides || !overrides->is_object()) {
    warn(std::string("FENNIX_ENDPOINTS file ") + path +
         " is missing or not a JSON object; using the built-in addresses");
    return table;
  }
  std::vector<std::string> ignored;
  for (const auto& [name, value] : overrides->items()) {
    auto it = table->find(name);
    // One bad entry is noted and keeps its built-in address; the other overrides still apply.
    if (it == table->end() || !value.is_string() || value.get<std::string>().empty()) {
      ignored.push_back(name);
      continue;
    }
    std::string base = value.get<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    it->second = base;
  }
  if (!ignored.empty()) {
    std::string list;
    for (const auto& name : ignored) list += (list.empty() ? "" : ", ") + name;
    warn(std::string("ignoring unknown names or non-text addresses in ") + path + ": " + list);
  }
  return table;
}

std::mutex mutex;
std::shared_ptr<const Table> current;
std::atomic<unsigned> reloads{0};

std::shared_ptr<const Table> table() {
  // The first load runs under the lock, so threads that arrive together wait for one table instead
  // of each reading the file.
  std::lock_guard lock(mutex);
  if (!current) current = load();
  return current;
}

}  // namespace

std::string base(std::string_view name) {
  // Holding the shared pointer keeps the table, and the iterator into it, alive if reload runs
  // meanwhile.
  auto t = table();
  auto it = t->find(name);
  if (it == t->end()) throw std::out_of_range("endpoints: unknown service " + std::string(name));
  return it->second;
}

std::string url(std::string_view name, std::string_view path) {
  return base(name) + std::string(path);
}

std::string host(std::string_view name) {
  std::string b = base(name);
  size_t scheme = b.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t to = b.find_first_of("/?#", from);
  std::string authority = b.substr(from, to == std::string::npos ? std::string::npos : to - from);
  size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& d : kDefaults) out.emplace_back(d.name);
  return out;
}

void reload() {
  // The file is read before the lock is taken, so lookups are not held up by it.
  auto fresh = load();
  std::lock_guard lock(mutex);
  current = std::move(fresh);
  // Counted after the swap: whoever sees the new number and then asks for an address gets the new
  // table. It rises even when the reloaded table is equal to the old one.
  ++reloads;
}

unsigned generation() { return reloads.load(); }

}  // namespace fennix::endpoints
