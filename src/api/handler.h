// Handler: one per request. It runs the request prologue (rate limit, access gate for other
// devices, visitor cookies, body) and dispatches to the route tables, and gives every route
// the same response plumbing (compression, security headers, the JSON envelope, files).
// A Handler lives on its request's thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "util/json.h"

namespace fennix {
class FennixApp;
}
namespace fennix::http {
class RateLimiter;
}

namespace fennix::api {

// What a caller who is not the site owner is told when a route is the owner's alone.
inline constexpr const char* kOwnerOnly =
    "只有站长可以这样做：请用启动日志里的站长预览地址打开本站后再试。";

// The transport's types, which every route speaks.
using http::Exchange;
using http::HeaderList;
using http::HttpRequest;
using http::RateLimiter;

struct Route;

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

class Handler {
 public:
  Handler(FennixApp& app, RateLimiter& limiter, Exchange& exchange);

  // The whole request: prologue, dispatch, not-found rule.
  void handle();

  FennixApp& app() { return app_; }
  const HttpRequest& request() const { return exchange_.request(); }
  const std::string& method() const { return request().method; }
  // The path as matched: percent-decoded for GET, as received for POST.
  const std::string& path() const { return path_; }
  // First value of a query parameter, or "".
  std::string query(std::string_view name) const;
  bool has_query(std::string_view name) const;
  // Who the caller is, as every per-token row records it: the key (store::token_key) of the
  // visitor's token or of the token its session reaches (site mode), else the key of the
  // token in cookie fennix_access, else `fallback`. Never the token itself.
  std::string visitor_token(std::string_view fallback = "local") const;
  // Site mode: the access token came with the request (the browser kept its cookie), rather
  // than being made for this answer.
  bool visitor_token_kept() const { return token_kept_; }
  // True when the caller is the site owner: the owner preview itself, a valid owner cookie, or a
  // visitor token with the developer right.
  bool is_owner() const;
  // The owner preview or a valid owner cookie (not the developer right).
  bool holds_owner_key() const;
  // Who the request counts against for limits and lock-outs, and what a stored row records:
  // the socket peer, or the last X-Forwarded-For hop when the peer is a proxy on this machine.
  std::string client_address() const;
  // True for this machine, and for another device that holds the LAN access code.
  bool lan_authorised();

  void _send(int status, std::string_view body, std::string_view content_type = kJsonType,
             const HeaderList& extra = {});
  // A 200 answer whose `length` bytes are read from `body` as they go out, never held whole;
  // with the same headers as _send, uncompressed.
  void _send_stream(std::istream& body, std::uintmax_t length, std::string_view content_type,
                    const HeaderList& extra = {});
  void _json(const Json& obj, int status = 200);
  void _error(std::string_view message, int status = 400);
  void _redirect(const std::string& location);
  const Json& _body();
  void _serve_file(const std::filesystem::path& path, std::string_view download_name = "");
  std::string _get_cookie(std::string_view name) const;
  std::string _cookie_secure() const;
  bool _client_is_local() const;
  void _serve_site(std::string_view name);
  void _serve_404_page();
  // The configured site address; else the scheme ("https" when a proxy on this machine says
  // X-Forwarded-Proto https) and the request's Host header when it is a valid host[:port], or
  // the bound address (127.0.0.1 and the server's port); never anything a visitor could turn
  // into markup.
  std::string _base_address() const;
  void _site_shortcut();

  // Queues a header for this response (one value per name; a later call replaces it).
  void queue_header(const std::string& name, std::vector<std::string> values);

 private:
  // Runs the route found for the request, else the not-found rule.
  void dispatch();
  // The headers every answer carries, then the caller's; the queued ones and the LAN cookie
  // go out with them (once).
  HeaderList response_headers(std::string_view content_type, std::uintmax_t length,
                              const HeaderList& extra);
  bool foreign_page_refused();
  // Whether a GET changes something, for the cross-site guard (every POST does).
  bool changes_state() const;
  bool rate_limited();
  bool gate_refused();
  // Site mode: the owner preview (answered with a redirect, true) and the visitor token.
  bool visitor_cookies();
  std::string without_owner_query() const;
  // The installed shared and site rows, then the desktop routes.
  const Route* find_route(std::string_view route_method);
  // Reads and parses the POST body when its route reads one; false (and answered) when it is
  // larger than the route takes, cannot be held now, arrived short or has a shape refused.
  bool body_acceptable();

  FennixApp& app_;
  RateLimiter& limiter_;
  Exchange& exchange_;
  std::string path_;
  const Route* route_ = nullptr;  // the route that answers, once found
  std::multimap<std::string, std::string> query_;
  std::optional<Json> body_;
  std::string body_refusal_;  // why the body cannot be used, once read
  std::vector<std::pair<std::string, std::vector<std::string>>> pending_headers_;
  std::string access_token_;
  bool token_kept_ = false;
  bool owner_flag_ = false;
  mutable std::optional<bool> developer_;  // asked once per request
  bool send_lan_cookie_ = false;
};

}  // namespace fennix::api
