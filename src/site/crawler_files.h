// The files for crawlers, feed readers and language-model agents: /robots.txt, /sitemap.xml,
// /feed.xml and /llms.txt. Called on the request's thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::api {
class Handler;
}

namespace fennix::site {

void serve_robots(api::Handler& h);
void serve_sitemap(api::Handler& h);
void serve_feed(api::Handler& h);
void serve_llms(api::Handler& h);

}  // namespace fennix::site
