// Reading the site folder for the rendered pages: templates, the industry articles and the
// problem manifest. Safe from any thread; files are read at request time, so the owner's edits
// show at once.
#pragma once

#include <array>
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

// A file of the site folder as text; nothing when it is missing, outside the folder or
// unreadable.
std::optional<std::string> read_site_text(const FennixApp& app, std::string_view name);

struct Article {
  std::string slug;  // the file's base name
  std::string title;
  std::string description;
};

// The first `limit` files stories/*.html in name order with their title (the <title> text
// without " · Tolvane", else the slug) and meta description, both as plain text. Unreadable
// files are skipped; no folder gives none.
std::vector<Article> read_articles(const FennixApp& app, size_t limit = SIZE_MAX);

// The `items` of problems/manifest.json (objects only); nothing when the manifest is missing
// or unreadable.
std::optional<Json> problem_items(const FennixApp& app);

// The request path after `prefix` (the id of /card/<id>, the slug of /stories/<slug>).
// REQUIRES: the path starts with `prefix`.
std::string rest_of_path(const api::Handler& h, std::string_view prefix);

// Sends a page built from live data: never cached, so a visitor sees the latest scan.
void send_live_page(api::Handler& h, std::string_view html);

}  // namespace fennix::site
