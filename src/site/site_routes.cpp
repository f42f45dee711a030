/*
 * Builds the table that maps the website's methods and paths to handlers, and holds the small
 * handlers that serve stored files. `site_routes` fills two lists, the shared routes and the
 * site-mode routes, the latter with the page files first, then the rendered pages and API reads,
 * then the account and administration rows. The request windows and the installer cache live in
 * one state object that some handlers capture. Before the desktop routes, an API POST may register
 * its visitor.
 */
#include "site/site_routes.h"

#include <algorithm>
#include <array>
#include <memory>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "site/account_routes.h"
#include "site/admin_routes.h"
#include "site/card_pages.h"
#include "site/crawler_files.h"
#include "site/installer.h"
#include "site/public_api.h"
#include "site/public_posts.h"
#include "site/request_window.h"
#include "site/site_files.h"
#include "store/store.h"
#include "util/console.h"

namespace fennix::site {
namespace {

using api::Handler;
using api::Route;

// What the site's routes share for the life of the process.
struct SiteState {
  // 40 checks a minute and, below, 20 waitlist requests an hour; each total is taken over all
  // visitors together, not per visitor.
  RequestWindow check{40, 60};
  RequestWindow waitlist{20, 3600};
  InstallerDownload installer;
};

// A visitor gets a row of their own once they act (a POST to the API) from a browser that kept
// its cookie, so that what they keep (history, settings, an account later) has a token to
// belong to. Reading leaves nothing behind, and neither does a client that never sends the
// cookie back (a crawler, a script, a flood), which would otherwise add a row per request.
void register_visitor(Handler& h) {
  std::string token = h.visitor_token("");
  if (token.empty() || h.is_owner() || !h.visitor_token_kept()) return;
  // A failed registration is only printed, so the exception does not reach the request that
  // triggered it.
  try {
    access_manager(h.app())->ensure_visitor(token);
  } catch (const std::exception& e) {
    say(std::string("登记访客失败（可忽略）：") + e.what());
  }
}

void before_desktop(Handler& h) {
  // `rfind` limited to position 0 is a prefix test: "/api/watch" passes, "/x/api/watch" does not.
  if (h.method() == "POST" && h.path().rfind("/api/", 0) == 0) register_visitor(h);
}

void serve_story(Handler& h) {
  std::string slug = rest_of_path(h, "/stories/");
  // The slug comes from the URL, so it must equal a listed one before it becomes part of a file
  // name; "../x" ends in the 404 here.
  if (std::find(ARTICLE_SLUGS.begin(), ARTICLE_SLUGS.end(), slug) == ARTICLE_SLUGS.end()) {
    h._error("文章不存在", 404);
    return;
  }
  h._serve_site("stories/" + slug + ".html");
}

void serve_problem(Handler& h) {
  std::string slug = rest_of_path(h, "/problems/");
  auto items = problem_items(h.app());
  // A missing manifest, an empty slug and an unlisted slug all end in the 404 page. The manifest
  // is read anew for the request, so a problem page becomes reachable once its slug is listed.
  bool listed = items && !slug.empty() &&
                std::any_of(items->begin(), items->end(),
                            [&](const Json& i) { return json::str(i, "slug") == slug; });
  if (!listed) {
    h._serve_404_page();
    return;
  }
  h._serve_site("problems/" + slug + ".html");
}

void serve_site_asset(Handler& h) {
  if (auto file = h.app().site_file(rest_of_path(h, "/site/"))) {
    h._serve_file(*file);
    return;
  }
  h._error("资源不存在", 404);
}

void serve_app(Handler& h) { h._serve_file(h.app().static_dir / "index.html"); }

void serve_health(Handler& h) { h._send(200, "ok", "text/plain; charset=utf-8"); }

}  // namespace

api::RouteExtension site_routes(CardImageDrawer draw_card) {
  // Shared ownership, because the lambdas outlive this call: the state lasts as long as a route
  // that captured it, and a second call of `site_routes` gets separate windows.
  auto state = std::make_shared<SiteState>();
  api::RouteExtension ext;
  ext.shared.routes = {
      {"GET", "/l/", true, serve_landing},
      {"POST", "/api/watch", false, route_watch_post},
      {"POST", "/api/roadmap/vote", false, route_roadmap_vote},
      {"POST", "/api/public/log", false, route_log_submit},
      {"POST", "/api/waitlist", false,
       [state](Handler& h) { route_waitlist_add(h, state->waitlist); }},
      {"POST", "/api/event", false, route_event},
      {"POST", "/api/capture", false, route_capture},
      {"POST", "/api/landing/interest", false, route_landing_interest},
      {"GET", "/api/dev/stats", false, route_dev_stats},
  };
  for (api::Route& route : card_lead_routes()) ext.shared.routes.push_back(std::move(route));
  std::vector<Route>& site = ext.site.routes;
  // Each lambda owns its file name as a string. These rows stand before the rendered ones, so the
  // exact "/card/" page is listed ahead of the "/card/" prefix route that takes ids.
  for (const auto& [path, file] : PAGE_FILES)
    site.push_back({"GET", std::string(path), false,
                    [name = std::string(file)](Handler& h) { h._serve_site(name); }});
  // `true` marks a path that is a prefix: "/stories/" also takes "/stories/tax-expense", whose
  // slug `serve_story` cuts out of the path.
  std::vector<Route> rendered = {
      {"GET", "/sample", false, serve_sample},
      {"GET", "/fennix", false, serve_fennix},
      {"GET", "/card/", true, serve_card},
      {"GET", "/stories/", true, serve_story},
      {"GET", "/problems/", true, serve_problem},
      {"GET", "/og/card/", true,
       [draw = std::move(draw_card)](Handler& h) { serve_card_image(h, draw); }},
      {"GET", "/trends", false, serve_trends},
      {"GET", "/feed.xml", false, serve_feed},
      {"GET", "/llms.txt", false, serve_llms},
      {"GET", "/robots.txt", false, serve_robots},
      {"GET", "/sitemap.xml", false, serve_sitemap},
      {"GET", "/site/", true, serve_site_asset},
      {"GET", "/app", false, serve_app},
      {"GET", "/health", false, serve_health},
      {"GET", "/api/shortcut", false, [](Handler& h) { h._site_shortcut(); }},
      {"GET", "/api/status/public", false, route_public_status},
      {"GET", "/api/public/check", false,
       [state](Handler& h) { route_public_check(h, state->check); }},
      {"GET", "/api/public/generate", false, route_public_generate},
      {"GET", "/api/public/opportunities", false, route_public_opportunities},
      {"GET", "/api/public/search", false, route_public_search},
      {"GET", "/api/waitlist", false, route_waitlist_get},
      {"GET", "/api/watch", false, route_watch_get},
      {"GET", "/api/roadmap", false, route_roadmap_counts},
      {"GET", "/api/public/logs", false, route_public_logs},
      {"GET", "/download/app", false, [state](Handler& h) { state->installer.serve_file(h); }},
      {"GET", "/download/version.json", false,
       [state](Handler& h) { state->installer.serve_version(h); }},
  };
  site.insert(site.end(), rendered.begin(), rendered.end());
  for (std::vector<Route> rows : {account_routes(), admin_routes()})
    site.insert(site.end(), rows.begin(), rows.end());
  ext.before_desktop = before_desktop;
  ext.is_developer = is_developer;
  // The cookie is resolved by the same access manager through which `register_visitor` adds
  // visitors.
  ext.resolve_visitor = [](FennixApp& app, std::string_view cookie) {
    return access_manager(app)->resolve(cookie);
  };
  return ext;
}

void install_site_routes() { api::install_routes(site_routes()); }

}  // namespace fennix::site
