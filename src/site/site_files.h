// Reading the site folder for the rendered pages: templates, the industry articles and the
// problem manifest. Safe from any thread; files are read at request time, so the owner's edits
// show at once.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix {
class FennixApp;
}
namespace fennix::api {
class Handler;
}

namespace fennix::site {

// The 16 industry articles, in the order every list shows them.
inline constexpr std::array<std::string_view, 16> ARTICLE_SLUGS{
    "bookkeeping",         "indie-subscriptions", "creator-ops",      "ecommerce-profit",
    "property-statements", "legal-busywork",      "dental-frontdesk", "support-ops",
    "invoice-ops",         "seller-refunds",      "saas-replacement", "consulting-reports",
    "etsy-maker-ops",      "ai-media-costs",      "tax-expense",      "enterprise-migration"};

// Paths answered with a page file of the site folder as stored.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 47> PAGE_FILES{{
    {"/", "landing.html"},
    {"/index.html", "landing.html"},
    {"/compare", "compare.html"},
    {"/stories", "stories.html"},
    {"/dev", "dev.html"},
    {"/dev-stats", "dev-stats.html"},
    {"/account", "account.html"},
    {"/guide", "guide.html"},
    {"/terms", "legal.html"},
    {"/privacy", "legal.html"},
    {"/card", "sample.html"},
    {"/card/", "sample.html"},
    {"/check", "check.html"},
    {"/method", "method.html"},
    {"/status", "status.html"},
    {"/changelog", "changelog.html"},
    {"/en", "en.html"},
    {"/en/fennix", "en-fennix.html"},
    {"/en/check", "en-check.html"},
    {"/pages", "pages.html"},
    {"/single", "single.html"},
    {"/en/faq", "en-faq.html"},
    {"/industries", "industries.html"},
    {"/about", "about.html"},
    {"/contact", "contact.html"},
    {"/cases", "cases.html"},
    {"/en/download", "en-download.html"},
    {"/releases", "releases.html"},
    {"/eula", "eula.html"},
    {"/download", "download.html"},
    {"/search", "search.html"},
    {"/try", "try.html"},
    {"/search-index.json", "search-index.json"},
    {"/security", "security.html"},
    {"/lab", "lab.html"},
    {"/tools", "tools.html"},
    {"/vs", "vs.html"},
    {"/roadmap", "roadmap.html"},
    {"/log", "log.html"},
    {"/docs/api", "docs-api.html"},
    {"/fit", "fit.html"},
    {"/brief", "brief.html"},
    {"/problems", "problems.html"},
    {"/faq", "faq.html"},
    {"/ai", "ai.html"},
    {"/manifest.webmanifest", "manifest.webmanifest"},
    {"/sw.js", "sw.js"},
}};

// A file of the site folder as text; nothing when it is missing, outside the folder or
// unreadable.
std::optional<std::string> read_site_text(const FennixApp& app, std::string_view name);

struct Article {
  std::string slug;  // the file's base name
  std::string title;
  std::string description;
  std::time_t modified = 0;
};

// The first `limit` files stories/*.html in name order with their title (the <title> text
// without " · Tolvane", else the slug) and meta description, both as plain text. Unreadable
// files are skipped; no folder gives none.
std::vector<Article> read_articles(const FennixApp& app, size_t limit = SIZE_MAX);

// When a file of the site folder was last changed; nothing when it is missing.
std::optional<std::time_t> site_file_time(const FennixApp& app, std::string_view name);
std::time_t to_time_t(std::filesystem::file_time_type t);

// The `items` of problems/manifest.json (objects only); nothing when the manifest is missing
// or unreadable.
std::optional<Json> problem_items(const FennixApp& app);

// The request path after `prefix` (the id of /card/<id>, the slug of /stories/<slug>).
// REQUIRES: the path starts with `prefix`.
std::string rest_of_path(const api::Handler& h, std::string_view prefix);

// Sends a page built from live data: never cached, so a visitor sees the latest scan.
void send_live_page(api::Handler& h, std::string_view html);

}  // namespace fennix::site
