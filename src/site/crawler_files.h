// The files for crawlers, feed readers and language-model agents: /robots.txt, /sitemap.xml,
// /feed.xml and /llms.txt. Called on the request's thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::server {
class Handler;
}

namespace fennix::site {

void serve_robots(server::Handler& h);
void serve_sitemap(server::Handler& h);
void serve_feed(server::Handler& h);
void serve_llms(server::Handler& h);

}  // namespace fennix::site
