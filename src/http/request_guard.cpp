/*
 * Decides from a request's method, peer and headers whether it may go on, and builds the message
 * that refuses it. foreign_page_refusal runs its checks in a fixed order and returns at the first
 * that fails: the Host, then the browser's cross-site mark, then, for requests that change state,
 * where they came from. The helpers before it split and compare authorities as lowercase text.
 * Nothing is kept between calls.
 */
#include "http/request_guard.h"

#include <arpa/inet.h>

#include "util/text.h"

namespace fennix::http {
namespace {

constexpr size_t kHostShown = 80;
constexpr const char* kCrossSite = "拒绝来自其他网页的请求：请直接在 Tolvane 自己的页面里操作";
constexpr const char* kNotFromOurPage =
    "拒绝执行：这个操作只能从 Tolvane 自己的页面发起；请在程序页面里点对应的按钮";

bool starts_with(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool is_loopback(std::string_view peer) { return peer == "127.0.0.1" || peer == "::1"; }

bool is_ipv4(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// Splits "host:port" or "[v6]:port"; false when there is no port.
bool split_authority(std::string_view authority, std::string& host, std::string& port) {
  // The last colon is the port's, so "[::1]:8080" splits into "[::1]" and "8080".
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = text::ascii_lower(authority.substr(0, colon));
  port = std::string(authority.substr(colon + 1));
  return !host.empty() && !port.empty();
}

bool host_names_us(std::string_view value, const GuardContext& ctx) {
  std::string host, port;
  // Ports are compared as text, so "08080" does not match 8080.
  if (!split_authority(value, host, port) || port != std::to_string(ctx.port)) return false;
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return true;
  if (!ctx.lan_bound) return false;
  // Only address literals pass from here on: a DNS name fails in inet_pton, wherever it points.
  // The brackets come off first because inet_pton takes a bare IPv6 address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return is_ipv6(host.substr(1, host.size() - 2));
  return is_ipv4(host);
}

// The authority the request was sent to, as the browser wrote it into Origin. Behind a
// reverse proxy on this machine that rewrites Host, the proxy's X-Forwarded-Host says it.
std::string requested_authority(const HttpRequest& req) {
  std::string forwarded = text::trim(req.header("X-Forwarded-Host"));
  // A peer that is not loopback could have written this header itself, so for such a peer only
  // Host counts.
  if (!forwarded.empty() && is_loopback(req.peer))
    return text::ascii_lower(text::trim(forwarded.substr(0, forwarded.find(','))));
  return text::ascii_lower(text::trim(req.header("Host")));
}

// "http://host:port" names the authority "host:port"; the default port may be left out on
// either side.
bool origin_matches(std::string_view origin, const std::string& authority) {
  std::string o = text::ascii_lower(text::trim(origin));
  std::string_view rest = o;
  std::string_view default_port;
  if (starts_with(rest, "http://")) {
    rest.remove_prefix(7);
    default_port = ":80";
  } else if (starts_with(rest, "https://")) {
    rest.remove_prefix(8);
    default_port = ":443";
  } else {
    return false;  // "null" and every other scheme
  }
  if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
  if (rest == authority) return true;
  std::string with_port = std::string(rest) + std::string(default_port);
  return with_port == authority || std::string(rest) == authority + std::string(default_port);
}

}  // namespace

std::string foreign_page_refusal(const HttpRequest& req, std::string_view path,
                                 const GuardContext& ctx) {
  if (path == "/api/ping" && req.method != "POST") return "";
  if (!ctx.site_mode && !host_names_us(text::trim(req.header("Host")), ctx)) {
    return "拒绝访问：请求的地址（" + text::cut(req.header("Host"), kHostShown) +
           "）不是本机的 Tolvane；请直接打开 http://127.0.0.1:" + std::to_string(ctx.port) + "/";
  }
  // This covers plain GETs too, which the next check would let through. A missing header reads as
  // empty and passes.
  if ((starts_with(path, "/api/") || starts_with(path, "/files/")) &&
      text::ascii_iequals(text::trim(req.header("Sec-Fetch-Site")), "cross-site"))
    return kCrossSite;
  if (!ctx.changes_state && req.method != "POST") return "";
  // Presence is tested apart from the value: an absent header moves on to the Origin check, an
  // empty one is refused.
  if (req.has_header("Sec-Fetch-Site")) {
    std::string site = text::ascii_lower(text::trim(req.header("Sec-Fetch-Site")));
    if (site != "same-origin" && site != "none") return kCrossSite;
  }
  if (req.has_header("Origin") && !origin_matches(req.header("Origin"), requested_authority(req)))
    return kCrossSite;
  if (req.method != "POST" && !req.has_header("Sec-Fetch-Site") && !req.has_header("Origin"))
    return kNotFromOurPage;
  return "";
}

}  // namespace fennix::http
