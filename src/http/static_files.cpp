/*
 * Works out how a file is sent and whether it may be: its content type, its cache headers and
 * whether it lies inside a given folder. The first two go by the lower-cased suffix, and caching
 * also by the folder named in the path. contained() turns a requested relative path into a
 * resolved one and leaves the verdict to is_below(), which compares component by component. The
 * only shared state is a constant table, built on first use.
 */
#include "http/static_files.h"

#include <map>

#include "util/text.h"

namespace fennix::http {
namespace fs = std::filesystem;
namespace {

const std::map<std::string, std::string>& mime_table() {
  static const std::map<std::string, std::string> table = {
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      // The usual types of the platform for the other suffixes the program ships or writes.
      {".htm", "text/html"},
      {".txt", "text/plain"},
      {".csv", "text/csv"},
      {".xml", "application/xml"},
      {".mjs", "application/javascript"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".url", "application/octet-stream"},
  };
  return table;
}

std::string suffix(const fs::path& path) { return text::ascii_lower(path.extension().string()); }

}  // namespace

std::string mime_type(const fs::path& path) {
  // The suffix keeps its dot, as the keys do: "A.HTML" looks up ".html". A bare dot file such as
  // ".png" has no suffix and gets the default.
  auto it = mime_table().find(suffix(path));
  return it == mime_table().end() ? "application/octet-stream" : it->second;
}

std::vector<std::pair<std::string, std::string>> cache_headers(const fs::path& path) {
  std::string ext = suffix(path);
  std::string generic = text::replace_all(path.generic_string(), "\\", "/");
  // The vendor folder is tested first, so a script below it keeps its 604800 seconds (7 × 86400)
  // instead of falling into the uncached group below.
  if (generic.find("/assets/vendor/") != std::string::npos || ext == ".woff2" || ext == ".jpg" ||
      ext == ".png" || ext == ".svg" || ext == ".wasm")
    return {{"Cache-Control", "public, max-age=604800"}};
  if (ext == ".html" || ext == ".js" || ext == ".css" || ext == ".json" || ext == ".webmanifest")
    return {{"Cache-Control", "no-cache, no-store, must-revalidate"},
            {"Pragma", "no-cache"},
            {"Expires", "0"}};
  return {};
}

bool is_below(const fs::path& ancestor, const fs::path& path) {
  std::error_code ec;
  // The weak form resolves whatever exists and normalizes the rest, so a path that does not exist
  // yet can still be judged.
  fs::path root = fs::weakly_canonical(ancestor, ec);
  if (ec) return false;
  fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Whole components are compared, not characters: "/srv/www2" starts with the text "/srv/www" but
  // is not below it.
  auto r = root.begin(), f = full.begin();
  for (; r != root.end() && !r->empty(); ++r, ++f)
    if (f == full.end() || *r != *f) return false;
  // At least one more component than the ancestor (a trailing "" does not count).
  for (; f != full.end(); ++f)
    if (!f->empty()) return true;
  return false;
}

std::optional<fs::path> contained(const fs::path& base, std::string_view relative) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  std::string rel(relative);
  // An absolute piece would replace the base when joined.
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // Resolving comes before the test, so with base "/srv/www" the piece "../etc" becomes "/srv/etc"
  // and is refused.
  fs::path full = fs::weakly_canonical(root / fs::path(rel), ec);
  if (ec || !is_below(root, full)) return std::nullopt;
  return full;
}

std::string attachment_disposition(std::string_view name) {
  return "attachment; filename*=UTF-8''" + text::url_encode(name);
}

}  // namespace fennix::http
