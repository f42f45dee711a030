/*
 * Builds each answer as one string per request from the page lists below, the article files and
 * the handler's base address, which makes the links absolute. The sitemap and the feed are XML
 * joined by hand, so variable text such as titles and paths has to pass through xml on its way in.
 * The sitemap and the llms text follow the order of the constant lists, while the feed follows the
 * order in which read_articles returns its articles.
 */
#include "site/crawler_files.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "report/markdown.h"
#include "site/page_template.h"
#include "site/site_files.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::site {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

// The order here is the order in the sitemap. The size must match the entries: one too many does
// not compile, while one too few leaves an empty path, which would list the bare base address.
constexpr std::array<std::string_view, 33> kSitemapPages{
    "/",         "/sample",   "/compare",     "/fennix",     "/check",   "/fit",      "/brief",
    "/pages",    "/problems", "/download",    "/industries", "/single",  "/en/faq",   "/about",
    "/contact",  "/cases",    "/en/download", "/eula",       "/search",  "/security", "/en/fennix",
    "/en/check", "/trends",   "/tools",       "/vs",         "/roadmap", "/log",      "/docs/api",
    "/method",   "/status",   "/changelog",   "/en",         "/stories"};
// Kept apart from the list above only for their position: serve_sitemap writes the articles
// between the two.
constexpr std::array<std::string_view, 5> kSitemapPagesAfterArticles{"/faq", "/guide", "/terms",
                                                                     "/privacy", "/ai"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kAgentPages{{
    {"首页", "/"},
    {"示例机会卡", "/sample"},
    {"四种方式对比", "/compare"},
    {"今日雷达", "/fennix"},
    {"免费机会体检", "/check"},
    {"行业拆解", "/stories"},
    {"数据与方法", "/method"},
    {"服务状态", "/status"},
    {"更新日志", "/changelog"},
    {"English", "/en"},
    {"使用指南", "/guide"},
    {"常见问题", "/faq"},
    {"AI 情报站", "/ai"},
    {"用户协议", "/terms"},
    {"隐私政策", "/privacy"},
}};

// HTML escaping serves for XML as long as the result uses only numeric references and the five
// names XML knows: amp, lt, gt, quot and apos.
std::string xml(std::string_view s) { return text::html_escape(s); }

void send_text(api::Handler& h, std::string_view body, std::string_view type = kTextType) {
  h._send(200, body, type);
}

}  // namespace

void serve_robots(api::Handler& h) {
  // The refusals come first: many parsers take the first rule that matches.
  send_text(h, "User-agent: *\nDisallow: /app\nDisallow: /dev\nAllow: /\nSitemap: " +
                   h._base_address() + "/sitemap.xml\n");
}

void serve_sitemap(api::Handler& h) {
  // Escaped once here and joined as it is in add; a second pass would turn &amp; into &amp;amp;.
  std::string base = xml(h._base_address());
  std::vector<std::string> lines{R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                 R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)"};
  auto add = [&](std::string_view path, std::optional<std::time_t> changed,
                 std::string_view priority) {
    // Without a time the whole element is left out, because an empty lastmod is not a valid date.
    std::string lastmod =
        changed ? "<lastmod>" + timefmt::local(*changed, timefmt::kDate) + "</lastmod>" : "";
    lines.push_back("<url><loc>" + base + xml(path) + "</loc>" + lastmod +
                    "<changefreq>weekly</changefreq><priority>" + std::string(priority) +
                    "</priority></url>");
  };
  // A page's date is its file's; pages drawn from live data have none.
  auto page = [&](std::string_view path) {
    // Returning add's void result leaves the lambda at the first match, so a path gets a single
    // entry. A path that PAGE_FILES does not contain falls through to the undated entry below.
    for (const auto& [page_path, file] : PAGE_FILES)
      if (page_path == path) return add(path, site_file_time(h.app(), file), "0.9");
    add(path, std::nullopt, "0.9");
  };
  for (std::string_view path : kSitemapPages) page(path);
  for (std::string_view slug : ARTICLE_SLUGS) {
    // The slug names both the file and the address: slug "x" is dated by stories/x.html and listed
    // as /stories/x.
    std::string file = "stories/" + std::string(slug) + ".html";
    add("/stories/" + std::string(slug), site_file_time(h.app(), file), "0.9");
  }
  for (std::string_view path : kSitemapPagesAfterArticles) page(path);
  // Without problem items only this section is left out; the rest of the sitemap is still sent.
  if (auto items = problem_items(h.app())) {
    // Looked up once, because the problem pages share the date of the manifest that lists them.
    auto listed = site_file_time(h.app(), "problems/manifest.json");
    // An item without a slug has no address and is skipped. The slug is URL-encoded here, and add
    // then escapes the path for XML.
    for (const Json& item : *items)
      if (std::string slug = json::str(item, "slug"); !slug.empty())
        add("/problems/" + text::url_encode(slug), listed, "0.7");
  }
  lines.push_back("</urlset>");
  send_text(h, text::join(lines, "\n"), "application/xml; charset=utf-8");
}

void serve_feed(api::Handler& h) {
  try {
    std::string base = h._base_address();
    std::string items;
    // Zero stands for "no article seen"; the build date below then falls back to the current time.
    std::time_t newest = 0;
    for (const Article& a : read_articles(h.app(), 20)) {
      // The link is also the item's guid, by which feed readers recognise what they have already
      // shown. A changed slug or base address makes old articles appear as new.
      std::string link = xml(base + "/stories/" + text::url_encode(a.slug));
      items += "<item><title>" + xml(a.title) + "</title><link>" + link + "</link><guid>" + link +
               "</guid><description>" + xml(a.description) + "</description><pubDate>" +
               timefmt::rfc2822(a.modified) + "</pubDate></item>";
      newest = std::max(newest, a.modified);
    }
    std::string built = timefmt::rfc2822(newest ? newest : clock().now());
    send_text(h,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
              "xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel>"
              "<title>Tolvane · 行业拆解</title><link>" +
                  xml(base) + "/stories</link><description>从公开抱怨出发的行业拆解</description>" +
                  "<atom:link href=\"" + xml(base) +
                  "/feed.xml\" rel=\"self\" type=\"application/rss+xml\"/><lastBuildDate>" + built +
                  "</lastBuildDate>" + items + "</channel></rss>",
              "application/rss+xml; charset=utf-8");
  } catch (const std::exception& e) {
    h._error(std::string("RSS 生成失败：") + e.what(), 500);
  }
}

void serve_llms(api::Handler& h) {
  std::string body =
      "# Tolvane（Quessa）\n\n> 从公开平台真实抱怨里筛出可验证的产品机会。\n\n## 是什么\n"
      "Tolvane采集 Reddit、Hacker News、App Store、GitHub、B站、掘金、微博、抖音等公开内容，"
      "筛成机会卡：原话证据、来源链接、竞品价格、定价、第一批客户、48 小时验证计划。\n\n"
      "## 主要页面\n";
  const std::string base = h._base_address();
  for (const auto& [label, path] : kAgentPages)
    body += "- " + report::link(label, base + std::string(path)) + "\n";
  body += "\n## 行业拆解文章\n";
  std::map<std::string, std::string> titles;
  // The returned list belongs to this loop alone, so the titles can be moved out of it.
  for (Article& a : read_articles(h.app())) titles[a.slug] = std::move(a.title);
  // The map serves only for look-ups; the order comes from ARTICLE_SLUGS. A slug for which no
  // article was read is still listed, with the slug itself as its label.
  for (std::string_view slug : ARTICLE_SLUGS) {
    auto title = titles.find(std::string(slug));
    body += "- " +
            report::link(title == titles.end() ? slug : std::string_view(title->second),
                         base + "/stories/" + std::string(slug)) +
            "\n";
  }
  body +=
      "\n## 数据原则\n只整理公开页面内容并保留原链接；不绕过登录、不采集隐私；"
      "趋势类来源标为低置信，不作为付费证据。\n\n## 免责声明\n"
      "不承诺收益，不构成投资、法律或财务建议；先验证，再开发。\n";
  send_text(h, body);
}

}  // namespace fennix::site
