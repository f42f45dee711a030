/*
 * Turns files of the site folder into text, article records, timestamps and manifest rows for the
 * page code, reading the disk again on each call. Names passed by callers are resolved through the
 * app's `site_file` before a read, while `read_articles` lists the stories folder itself and takes
 * title and description out of the HTML with patterns. Missing or unreadable input comes back as
 * nullopt, a fallback or a shorter list.
 */
#include "site/site_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::site {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string page_title(std::string_view html, std::string_view fallback) {
  // The suffix is part of the pattern, so "<title>Invoice ops · Tolvane</title>" gives "Invoice
  // ops", while a page without it yields the fallback.
  static const Regex title(R"(<title[^>]*>\s*(.*?)\s*·\s*Tolvane\s*</title>)",
                           Regex::kCaseless | Regex::kDotAll);
  auto m = title.find(html);
  std::string found = m ? text::clean(text::html_unescape(m->group(1))) : "";
  return found.empty() ? std::string(fallback) : found;
}

std::string page_description(std::string_view html) {
  static const Regex meta(R"(<meta\s+name=["']description["']\s+content=["']([^"']*)["'])");
  auto m = meta.find(html);
  return m ? text::clean(text::html_unescape(m->group(1))) : "";
}

}  // namespace

std::optional<std::string> read_site_text(const FennixApp& app, std::string_view name) {
  auto path = app.site_file(name);
  if (!path) return std::nullopt;
  return read_file(*path);
}

std::vector<Article> read_articles(const FennixApp& app, size_t limit) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: the loop then ends with no files.
  for (auto it = fs::directory_iterator(app.site_dir / "stories", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".html" && it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  std::vector<Article> out;
  for (const fs::path& file : files) {
    // Counted on finished articles, so an unreadable file does not use up a place.
    if (out.size() == limit) break;
    auto html = read_file(file);
    if (!html) continue;
    std::string slug = file.stem().string();
    out.push_back({slug, page_title(*html, slug), page_description(*html),
                   to_time_t(fs::last_write_time(file, ec))});
  }
  return out;
}

std::time_t to_time_t(fs::file_time_type t) {
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

std::optional<std::time_t> site_file_time(const FennixApp& app, std::string_view name) {
  auto path = app.site_file(name);
  if (!path) return std::nullopt;
  std::error_code ec;
  auto time = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return to_time_t(time);
}

std::optional<Json> problem_items(const FennixApp& app) {
  auto manifest = read_site_text(app, "problems/manifest.json");
  if (!manifest) return std::nullopt;
  auto parsed = json::parse(*manifest);
  // Text that does not parse or has no `items` array gives nullopt, which callers can tell from an
  // empty list.
  if (!parsed || !json::member(*parsed, "items").is_array()) return std::nullopt;
  Json items = Json::array();
  for (const Json& item : (*parsed)["items"])
    if (item.is_object()) items.push_back(item);
  return items;
}

std::string rest_of_path(const api::Handler& h, std::string_view prefix) {
  // "/card/abc" with "/card/" gives "abc"; a path shorter than the prefix would make `substr`
  // throw.
  return h.path().substr(prefix.size());
}

void send_live_page(api::Handler& h, std::string_view html) {
  h._send(200, html, "text/html; charset=utf-8",
          {{"Cache-Control", "no-cache, no-store, must-revalidate"}});
}

}  // namespace fennix::site
