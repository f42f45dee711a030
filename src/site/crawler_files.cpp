#include "site/crawler_files.h"

#include <array>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "site/page_template.h"
#include "site/site_files.h"
#include "util/text.h"

namespace fennix::site {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

constexpr std::array<std::string_view, 33> kSitemapPages{
    "/",         "/sample",   "/compare",     "/fennix",     "/check",   "/fit",      "/brief",
    "/pages",    "/problems", "/download",    "/industries", "/single",  "/en/faq",   "/about",
    "/contact",  "/cases",    "/en/download", "/eula",       "/search",  "/security", "/en/fennix",
    "/en/check", "/trends",   "/tools",       "/vs",         "/roadmap", "/log",      "/docs/api",
    "/method",   "/status",   "/changelog",   "/en",         "/stories"};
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

std::string xml(std::string_view s) { return text::html_escape(s); }

void send_text(api::Handler& h, std::string_view body, std::string_view type = kTextType) {
  h._send(200, body, type);
}

}  // namespace

void serve_robots(api::Handler& h) {
  send_text(h, "User-agent: *\nAllow: /\nDisallow: /app\nDisallow: /dev\nSitemap: " +
                   h._base_address() + "/sitemap.xml\n");
}

void serve_sitemap(api::Handler& h) {
  std::string base = xml(h._base_address());
  std::vector<std::string> lines{R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                 R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)"};
  auto add = [&](std::string_view path, std::string_view priority) {
    lines.push_back("<url><loc>" + base + xml(path) +
                    "</loc><changefreq>weekly</changefreq><priority>" + std::string(priority) +
                    "</priority></url>");
  };
  for (std::string_view path : kSitemapPages) add(path, "0.9");
  for (std::string_view slug : ARTICLE_SLUGS) add("/stories/" + std::string(slug), "0.9");
  for (std::string_view path : kSitemapPagesAfterArticles) add(path, "0.9");
  if (auto items = problem_items(h.app()))
    for (const Json& item : *items)
      if (std::string slug = json::str(item, "slug"); !slug.empty())
        add("/problems/" + text::url_encode(slug), "0.7");
  lines.push_back("</urlset>");
  send_text(h, text::join(lines, "\n"), "application/xml; charset=utf-8");
}

void serve_feed(api::Handler& h) {
  try {
    std::string base = h._base_address();
    std::string items;
    for (const Article& a : read_articles(h.app(), 20)) {
      std::string link = xml(base + "/stories/" + text::url_encode(a.slug));
      items += "<item><title>" + xml(a.title) + "</title><link>" + link + "</link><guid>" + link +
               "</guid><description>" + xml(a.description) + "</description></item>";
    }
    send_text(h,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel>"
              "<title>Tolvane · 行业拆解</title><link>" +
                  xml(base) + "/stories</link><description>从公开抱怨出发的行业拆解</description>" +
                  items + "</channel></rss>",
              "application/rss+xml; charset=utf-8");
  } catch (const std::exception& e) {
    h._error(std::string("RSS 生成失败：") + e.what(), 500);
  }
}

void serve_llms(api::Handler& h) {
  std::string body =
      "# Tolvane（Quessa）\n\n> 从公开平台真实抱怨里筛出可验证的产品机会。\n\n## 是什么\n"
      "Tolvane采集 Reddit、Hacker News、App Store、GitHub、B站、掘金、微博、抖音等公开内容，"
      "筛成机会卡：原话证据、来源链接、竞品价格、定价、第一批客户、48 小时验证清单。\n\n"
      "## 主要页面\n";
  for (const auto& [label, path] : kAgentPages)
    body += "- " + std::string(label) + ": " + std::string(path) + "\n";
  body += "\n## 行业拆解文章\n";
  for (std::string_view slug : ARTICLE_SLUGS) body += "- /stories/" + std::string(slug) + "\n";
  body +=
      "\n## 数据原则\n只整理公开页面内容并保留原链接；不绕过登录、不采集隐私；"
      "趋势类来源标为低置信，不作为付费证据。\n\n## 免责声明\n"
      "不承诺收益，不构成投资、法律或财务建议；先验证，再开发。\n";
  send_text(h, body);
}

}  // namespace fennix::site
