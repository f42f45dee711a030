// The files for crawlers, feed readers and language-model agents: /robots.txt, /sitemap.xml,
// /feed.xml and /llms.txt. Called on the request's thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::server {
class Handler;
}

namespace fennix::site {

// True for "host" or "host:port" as a Host header may carry it: a DNS name or IPv4 address,
// or an IPv6 address in brackets, with a port of 1-65535.
bool is_host_header(std::string_view host);

// "http://" and the request's Host header when it is a valid host, else the bound address
// (127.0.0.1 and the server's port); never anything a visitor could turn into markup.
std::string base_address(server::Handler& h);

void serve_robots(server::Handler& h);
void serve_sitemap(server::Handler& h);
void serve_feed(server::Handler& h);
void serve_llms(server::Handler& h);

}  // namespace fennix::site
