/*
 * Turns one HTTP request into one answer. The constructor splits the target into path and query;
 * handle() then runs the refusals in a fixed order, picks the route, reads the POST body if that
 * route takes one, and runs the route. A check that refuses has already sent its answer, so
 * handle() just stops. Cookies are not written when they are decided: the prologue queues them or
 * sets a flag, and response_headers adds them to the answer, so anything queued after sending is
 * lost. Caller identity, the parsed body and the developer right are kept in members for the rest
 * of the request.
 */
#include "api/handler.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <sstream>

#include "api/failure_text.h"
#include "api/routes.h"
#include "api/visitor_token.h"
#include "app/fennix_app.h"
#include "http/rate_limit.h"
#include "http/request_guard.h"
#include "http/static_files.h"
#include "store/store.h"
#include "store/token_key.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/json_shape.h"
#include "util/net_address.h"
#include "util/text.h"
#include "version.h"

namespace fennix::api {
namespace fs = std::filesystem;
namespace {

// A body of exactly 1024 bytes still goes out plain; compression starts at 1025.
constexpr size_t kCompressAbove = 1024;
// Both member limits are inclusive: an object with 1000 fields passes and one with 1001 is
// refused. They are checked on the raw text, before a tree is built.
constexpr size_t kMaxObjectMembers = 1000;
constexpr size_t kMaxBodyMembers = 100'000;
constexpr const char* kShortBody = "请求内容没有收完整（连接中途断开或太慢），请重试";
constexpr const char* kBodiesBusy = "服务器正忙：同时在收的请求内容太多，请过几秒再试";
constexpr const char* kTooMany = "请求过于频繁，请稍后再试";
constexpr const char* kNeedLanCode =
    "需要手机访问码：请用电脑上「手机访问」里显示的二维码/链接打开";

// Paths that other devices may use without the LAN code.
constexpr std::array<std::string_view, 22> kOpenPaths{"/api/event",
                                                      "/api/waitlist",
                                                      "/api/status/public",
                                                      "/api/public/check",
                                                      "/api/public/generate",
                                                      "/api/public/opportunities",
                                                      "/api/public/logs",
                                                      "/api/public/search",
                                                      "/api/roadmap",
                                                      "/api/watch",
                                                      "/download",
                                                      "/releases",
                                                      "/industries",
                                                      "/single",
                                                      "/en/faq",
                                                      "/about",
                                                      "/contact",
                                                      "/cases",
                                                      "/en/download",
                                                      "/eula",
                                                      "/api/update/check",
                                                      "/api/diagnostics"};

// GETs that change something: an update downloaded or started, shared cards rebuilt, a backup.
constexpr std::array<std::string_view, 4> kStateChangingGets{
    "/api/update/download", "/api/update/apply", "/api/opps/refresh", "/api/backup"};

bool starts_with(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool truthy(std::string_view value) { return value == "1" || value == "true" || value == "yes"; }

// Matches anywhere in the type, so parameters and suffixes do not matter: "application/json;
// charset=utf-8" and "image/svg+xml" both count.
bool compressible(std::string_view type) {
  for (std::string_view t :
       {"text/", "application/javascript", "application/json", "application/xml", "image/svg"})
    if (type.find(t) != std::string_view::npos) return true;
  return false;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& kv : headers)
    if (text::ascii_lower(kv.first) == text::ascii_lower(name)) return true;
  return false;
}

// "a=1&b=2" into a multimap; every piece decoded as form text.
std::multimap<std::string, std::string> parse_query(std::string_view q) {
  // Equal keys keep the order they were sent in, which _body() relies on when it keeps the first
  // value of a repeated form field.
  std::multimap<std::string, std::string> out;
  for (const auto& piece : text::split(q, "&")) {
    if (piece.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c". A piece without one,
    // such as "owner", becomes a key with an empty value, which has_query() still finds.
    size_t eq = piece.find('=');
    std::string key = text::url_decode(piece.substr(0, eq), true);
    std::string value = eq == std::string::npos ? "" : text::url_decode(piece.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// "application/json", with or without parameters, or no type at all.
bool says_json(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole type, so "Application/JSON;
  // charset=utf-8" and "application/json" end up equal.
  std::string type = text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
  return type.empty() || type == "application/json";
}

// "1.5 MB", "256 KB": sizes as the user reads them.
std::string size_text(double bytes) {
  // 1572864 bytes read as "1.5 MB" and 262144 as "256 KB". Anything under 1 KB is raised to "1 KB"
  // so that the user never reads "0 KB".
  if (bytes >= 1024.0 * 1024) return fmt::format("{:.1f} MB", bytes / (1024.0 * 1024));
  return fmt::format("{:.0f} KB", std::max(1.0, bytes / 1024.0));
}

// Why a JSON body of this shape is not parsed, or "".
std::string shape_refusal(const json::JsonShape& shape) {
  // The first limit exceeded is the one reported, in the order depth, widest object, total. The
  // total is needed as well because many small objects can each stay under the per-object limit.
  if (shape.depth > json::kMaxDepth)
    return fmt::format("请求内容的嵌套超过 {} 层，无法处理；请检查发送的数据", json::kMaxDepth);
  if (shape.widest_object > kMaxObjectMembers)
    return fmt::format("请求内容里有一个对象的字段超过 {} 个，无法处理；请检查发送的数据",
                       kMaxObjectMembers);
  if (shape.members > kMaxBodyMembers)
    return fmt::format("请求内容的字段一共超过 {} 个，无法处理；请分几次发送", kMaxBodyMembers);
  return "";
}

// The whole file in memory, or nullopt when it cannot be opened. An empty file gives an empty
// string, so callers must test the optional and not the text.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Handler::Handler(FennixApp& app, RateLimiter& limiter, Exchange& exchange)
    : app_(app), limiter_(limiter), exchange_(exchange) {
  const std::string& target = request().target;
  size_t q = target.find('?');
  std::string raw_path = target.substr(0, q);
  // The limiter, the gate and the route lookup all read path_, so they judge the same text. A POST
  // to "/api/%65vent" stays as sent and does not equal "/api/event", while a GET is decoded first
  // and does.
  path_ = request().method == "POST" ? raw_path : text::url_decode(raw_path);
  if (q != std::string::npos) query_ = parse_query(std::string_view(target).substr(q + 1));
}

void Handler::handle() {
  if (method() != "GET" && method() != "POST" && method() != "HEAD") {
    _error("不支持的请求方法：" + method(), 501);
    return;
  }
  // The order matters. A foreign page is refused before the limiter is asked, so it does not use
  // up the client's allowance, and visitor_cookies() comes last so that a refused request is not
  // given a visitor token. That last call returns true only for the owner redirect.
  if (foreign_page_refused() || rate_limited() || gate_refused() || visitor_cookies()) return;
  // HEAD is answered as GET would be, without the body.
  route_ = find_route(method() == "HEAD" ? "GET" : method());
  // This needs route_, since the route's max_body decides whether and how much is read. The route
  // then finds the body already parsed.
  if (method() == "POST" && !body_acceptable()) return;
  try {
    dispatch();
  } catch (const std::exception& e) {
    say(fmt::format("请求 {} {} 出错：{}", method(), path_, e.what()));
    // Once an answer has begun, a second one would land inside it, so a late failure is only
    // logged.
    if (!exchange_.sent()) _error(failure_text(e, app_.store->shown_path()), failure_status(e));
  }
}

// Without a route, a site visitor asking for a page gets the HTML 404, while POSTs and the API,
// file and asset prefixes get the JSON error: GET /nothing gets the page, GET /api/nothing the
// envelope.
void Handler::dispatch() {
  if (route_) {
    route_->run(*this);
    return;
  }
  if (app_.site_mode && method() != "POST" && !starts_with(path_, "/api/") &&
      !starts_with(path_, "/files/") && !starts_with(path_, "/site/") &&
      !starts_with(path_, "/static/")) {
    _serve_404_page();
    return;
  }
  _error("Not Found", 404);
}

// The port and the LAN binding are loaded anew for each request. changes_state() is passed along
// so that a GET with side effects can be judged by more than its method.
bool Handler::foreign_page_refused() {
  std::string refusal = foreign_page_refusal(
      request(), path_, {app_.site_mode, app_.port.load(), app_.lan_bound.load(), changes_state()});
  if (refusal.empty()) return false;
  _error(refusal, 403);
  return true;
}

// Paths are compared whole, without prefixes. "/api/daily?refresh=1" counts as a change;
// "/api/daily" and "/api/daily?refresh=0" do not.
bool Handler::changes_state() const {
  for (std::string_view path : kStateChangingGets)
    if (path_ == path) return true;
  // Read as they stand, rebuilt when asked.
  return (path_ == "/api/daily" || path_ == "/api/intel/ai") && truthy(query("refresh"));
}

// Counted per client_address(), so visitors behind a proxy on this machine are kept apart. The
// monotonic clock keeps a change of the system time from stretching or emptying a window.
bool Handler::rate_limited() {
  if (limiter_.allow(client_address(), method(), path_, clock().monotonic())) return false;
  _error(kTooMany, 429);
  return true;
}

bool Handler::body_acceptable() {
  const long long length = exchange_.content_length();
  // Nobody reads it: the connection closes after the answer instead.
  if (length <= 0 || !route_ || route_->max_body == kNoBody) return true;
  // The declared length is compared before anything is read, so an oversized body is refused
  // without being held. The cast keeps the value because zero and negative lengths have already
  // returned.
  if (static_cast<unsigned long long>(length) > route_->max_body) {
    _error(fmt::format("请求内容太大（{}），这个操作最多接受 {}；请减少内容后重试",
                       size_text(static_cast<double>(length)),
                       size_text(static_cast<double>(route_->max_body))),
           413);
    return false;
  }
  // Called for its effects: it fills body_ and body_refusal_, and the route's own _body() call
  // gets the same object back.
  _body();
  // Asked before body_refusal_, so a request that exceeds the shared budget is told to retry with
  // 503 even if _body() also noted a refusal.
  if (exchange_.body_over_budget()) {
    _error(kBodiesBusy, 503);
    return false;
  }
  if (body_refusal_.empty()) return true;
  _error(body_refusal_, 400);
  return false;
}

bool Handler::gate_refused() {
  for (std::string_view open : kOpenPaths)
    if (path_ == open) return false;
  // This runs before the prefix test on purpose. A page opened with ?k=code is not gated itself,
  // but the call notes that the LAN cookie must be sent, and the page's later API requests depend
  // on that cookie.
  if (lan_authorised()) return false;
  // The watch feeds list what the library holds, as the API does.
  if (!starts_with(path_, "/api/") && !starts_with(path_, "/files/") &&
      !starts_with(path_, "/feeds/"))
    return false;
  _error(kNeedLanCode, 401);
  return true;
}

bool Handler::lan_authorised() {
  if (_client_is_local()) return true;
  Json settings = app_.store->get_settings();
  if (json::str(settings, "lan_enabled") != "1") return false;
  std::string token = text::trim(json::str(settings, "lan_token"));
  // An unset code must stop here: _get_cookie returns "" for a missing cookie, which would equal
  // an empty token below.
  if (token.empty()) return false;
  std::string k = query("k");
  if (!k.empty() && k == token) {
    // The code came in the address, so the next answer hands it over as a cookie and later
    // requests need no k parameter.
    send_lan_cookie_ = true;
    return true;
  }
  return _get_cookie("fennix_lan") == token;
}

bool Handler::visitor_cookies() {
  if (!app_.site_mode) return false;
  // Starts with ';' so that it can be appended straight to "name=value". Max-Age is 365 days in
  // seconds.
  const std::string attributes =
      "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax" + _cookie_secure();
  // An empty owner_key switches the preview off; without that test "?owner=" would be compared
  // with an empty key.
  if (method() == "GET" && has_query("owner") && !app_.owner_key.empty() &&
      hash::same(query("owner"), app_.owner_key)) {
    // The cookie holds a session of the owner's, never the key itself.
    queue_header("Set-Cookie", {"fennix_owner=" + app_.owner_sessions.open() + attributes});
    // The browser returns the new cookie only with its next request, so this flag makes
    // holds_owner_key() true for the current one.
    owner_flag_ = true;
    _redirect(without_owner_query());
    return true;
  }
  std::string cookie = _get_cookie("fennix_access");
  if (is_visitor_token(cookie)) {
    // An installed resolver may map the cookie to another key; without one the key is derived from
    // the cookie itself. An empty result or an exception leaves access_token_ empty, and the
    // caller is treated as new below.
    const auto& resolve = installed_routes().resolve_visitor;
    try {
      std::optional<std::string> token = resolve ? resolve(app_, cookie) : store::token_key(cookie);
      access_token_ = token.value_or("");
    } catch (const std::exception& e) {
      say(std::string("读取访客身份失败（按新访客处理）：") + e.what());
    }
  }
  // Must be taken before a fresh token fills access_token_, or every caller would seem to have
  // brought one.
  token_kept_ = !access_token_.empty();
  if (!token_kept_) {
    // The token itself goes only into the cookie; the request keeps just its key, the same form a
    // returning visitor gets from token_key.
    std::string fresh = new_visitor_token();
    queue_header("Set-Cookie", {"fennix_access=" + fresh + attributes});
    access_token_ = store::token_key(fresh);
  }
  return false;
}

// The request target as received, minus the owner parameter. Leading slashes are folded into
// one so that the answer can never point at another host ("//host" is a full address).
std::string Handler::without_owner_query() const {
  // Works on the raw target, not path_, so the remaining pieces keep their encoding:
  // "/app?owner=K&tab=2" becomes "/app?tab=2".
  const std::string& target = request().target;
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  // Backslashes are skipped too, because browsers read a leading "/\" like "//".
  size_t start = path.find_first_not_of("/\\");
  std::string location = "/" + (start == std::string::npos ? "" : path.substr(start));
  std::vector<std::string> kept;
  if (q != std::string::npos) {
    for (const auto& piece : text::split(std::string_view(target).substr(q + 1), "&")) {
      // The name is decoded before comparing, so "%6Fwner=K" is dropped as well and the key does
      // not survive in the new address.
      if (piece.empty() || text::url_decode(piece.substr(0, piece.find('=')), true) == "owner")
        continue;
      kept.push_back(piece);
    }
  }
  return kept.empty() ? location : location + "?" + text::join(kept, "&");
}

// Shared rows win over site rows, and both over desktop routes, so an extension can replace a
// desktop route by using its path. The before_desktop hook runs only in site mode when neither
// extension table matched, just before the desktop lookup.
const Route* Handler::find_route(std::string_view route_method) {
  const RouteExtension& extension = installed_routes();
  const Route* route = extension.shared.find(route_method, path_);
  if (!route && app_.site_mode) {
    route = extension.site.find(route_method, path_);
    if (!route && extension.before_desktop) extension.before_desktop(*this);
  }
  return route ? route : desktop_routes().find(route_method, path_);
}

std::string Handler::query(std::string_view name) const {
  auto it = query_.find(std::string(name));
  return it == query_.end() ? "" : it->second;
}

bool Handler::has_query(std::string_view name) const { return query_.count(std::string(name)) > 0; }

std::string Handler::visitor_token(std::string_view fallback) const {
  // Outside site mode visitor_cookies() returns early and leaves this empty, so the key is derived
  // from the cookie on each call.
  if (!access_token_.empty()) return access_token_;
  std::string cookie = _get_cookie("fennix_access");
  return is_visitor_token(cookie) ? store::token_key(cookie) : std::string(fallback);
}

bool Handler::holds_owner_key() const {
  return owner_flag_ || app_.owner_sessions.holds(_get_cookie("fennix_owner"));
}

bool Handler::is_owner() const {
  if (holds_owner_key()) return true;
  // The lookup runs at most once per request and its result, false included, is kept. It passes ""
  // as the fallback so that a caller without a token is not looked up under the shared name
  // "local".
  if (!developer_) {
    const auto& is_developer = installed_routes().is_developer;
    std::string token = visitor_token("");
    developer_ = app_.site_mode && is_developer && !token.empty() && is_developer(app_, token);
  }
  return *developer_;
}

std::string Handler::client_address() const { return client_key(request()); }

// Replaces the whole value list under a name, compared without case. Several cookies must
// therefore go in one call: a second call for Set-Cookie drops what the first queued, including
// the visitor cookie from the prologue.
void Handler::queue_header(const std::string& name, std::vector<std::string> values) {
  for (auto& entry : pending_headers_) {
    if (text::ascii_lower(entry.first) == text::ascii_lower(name)) {
      entry.second = std::move(values);
      return;
    }
  }
  pending_headers_.emplace_back(name, std::move(values));
}

void Handler::_send(int status, std::string_view body, std::string_view content_type,
                    const HeaderList& extra) {
  std::string compressed;
  bool gzipped = false;
  if (status == 200 && body.size() > kCompressAbove && compressible(content_type) &&
      !has_header(extra, "Content-Encoding") &&
      text::ascii_lower(request().header("Accept-Encoding")).find("gzip") != std::string::npos) {
    // If compression yields nothing, the plain body is sent and no encoding is declared.
    if (auto z = hash::gzip(body, 6)) {
      compressed = std::move(*z);
      gzipped = true;
    }
  }
  // Only a view: `compressed` and the caller's body must both outlive the send below.
  // Content-Length is taken from this view, so it is the size after compression.
  std::string_view out = gzipped ? std::string_view(compressed) : body;
  HeaderList headers = response_headers(content_type, out.size(), extra);
  if (gzipped) {
    headers.emplace_back("Content-Encoding", "gzip");
    headers.emplace_back("Vary", "Accept-Encoding");
  }
  exchange_.send(status, headers, out);
}

// The length is announced before the stream is read, so it must be the exact number of bytes the
// stream will deliver.
void Handler::_send_stream(std::istream& body, std::uintmax_t length, std::string_view content_type,
                           const HeaderList& extra) {
  exchange_.send_stream(200, response_headers(content_type, length, extra), body, length);
}

HeaderList Handler::response_headers(std::string_view content_type, std::uintmax_t length,
                                     const HeaderList& extra) {
  static const std::string kServer = std::string(APP_NAME) + "/" + VERSION;
  HeaderList headers;
  headers.reserve(10 + pending_headers_.size() + extra.size());
  headers.emplace_back("Server", kServer);
  headers.emplace_back("Content-Type", std::string(content_type));
  headers.emplace_back("Content-Length", std::to_string(length));
  // Answers are not cached unless the caller says otherwise. Its Cache-Control replaces this value
  // here and is skipped in the last loop, so the header goes out once.
  std::string cache = "no-store";
  for (const auto& [k, v] : extra)
    if (text::ascii_lower(k) == "cache-control") cache = v;
  headers.emplace_back("Cache-Control", cache);
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
  headers.emplace_back("Referrer-Policy", "same-origin");
  headers.emplace_back("Permissions-Policy", "geolocation=(), microphone=(), camera=()");
  // Sent only when the request is marked as having come over https, since a browser that stores
  // this rule refuses plain http to the host afterwards.
  if (text::ascii_lower(request().header("X-Forwarded-Proto")) == "https")
    headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  if (send_lan_cookie_) {
    // Cleared so that only the first answer built carries the cookie. The code is trimmed as in
    // lan_authorised(), which compares the cookie with the trimmed setting.
    send_lan_cookie_ = false;
    headers.emplace_back("Set-Cookie", "fennix_lan=" + text::trim(app_.setting("lan_token")) +
                                           "; Path=/; HttpOnly; SameSite=Lax");
  }
  // One header line per value, since several Set-Cookie values cannot be joined into one line.
  for (const auto& [name, values] : pending_headers_)
    for (const auto& v : values) headers.emplace_back(name, v);
  for (const auto& kv : extra)
    if (text::ascii_lower(kv.first) != "cache-control") headers.push_back(kv);
  return headers;
}

void Handler::_json(const Json& obj, int status) { _send(status, json::dump(obj)); }

void Handler::_error(std::string_view message, int status) {
  Json err = Json::object();
  err["ok"] = false;
  err["error"] = std::string(message);
  _json(err, status);
}

void Handler::_redirect(const std::string& location) {
  _send(302, "", "text/plain; charset=utf-8", {{"Location", location}});
}

const Json& Handler::_body() {
  if (body_) return *body_;
  // Set before any early return, so callers always get an object and a second call does not read
  // or parse again.
  body_ = Json::object();
  if (exchange_.content_length() <= 0 || (route_ && route_->max_body == kNoBody)) return *body_;
  std::string raw = text::valid_utf8(exchange_.body());
  if (!exchange_.body_complete()) {
    // Only noted here; body_acceptable() turns the reason into the 400 answer.
    body_refusal_ = kShortBody;
    return *body_;
  }
  // Only a body that says it is JSON (or says nothing) is read as JSON: a form of another
  // site can post text/plain, never application/json.
  const std::string type = request().header("Content-Type");
  if (says_json(type)) {
    // The shape is measured on the raw text, so a too deep or too wide body is turned away before
    // json::parse builds it.
    body_refusal_ = shape_refusal(json::json_shape(raw, json::kMaxDepth));
    if (!body_refusal_.empty()) return *body_;
    if (auto parsed = json::parse(raw)) {
      // Valid JSON that is not an object, such as [1,2], leaves the empty object in place.
      if (parsed->is_object()) body_ = std::move(*parsed);
      return *body_;
    }
    // A body that says it is JSON and is not would otherwise be read as an empty form.
    if (!text::trim(type).empty()) {
      body_refusal_ = "请求内容不是有效的 JSON，无法处理；请检查发送的数据";
      return *body_;
    }
  }
  // Reached by other content types, and by a body without a type that did not parse as JSON.
  // Values are strings and the first of a repeated field wins: "a=1&a=2" gives {"a":"1"}.
  for (const auto& [k, v] : parse_query(raw))
    if (!body_->contains(k)) (*body_)[k] = v;
  return *body_;
}

void Handler::_serve_file(const fs::path& path, std::string_view download_name) {
  // With an error code the check does not throw, so a directory, a missing file or an unreadable
  // path all end in the same 404.
  std::error_code ec;
  std::optional<std::string> data;
  if (fs::is_regular_file(path, ec)) data = read_whole(path);
  if (!data) {
    _error("文件不存在", 404);
    return;
  }
  HeaderList extra;
  if (!download_name.empty())
    extra.emplace_back("Content-Disposition", http::attachment_disposition(download_name));
  for (auto& h : http::cache_headers(path)) extra.push_back(std::move(h));
  _send(200, *data, http::mime_type(path), extra);
}

std::string Handler::_get_cookie(std::string_view name) const {
  for (const auto& part : text::split(request().header("Cookie"), ";")) {
    std::string item = text::trim(part);
    size_t eq = item.find('=');
    // The length test makes the name match whole. Only the first '=' splits, so a value may itself
    // contain '='.
    if (eq != std::string::npos && item.compare(0, eq, name) == 0 && eq == name.size())
      return item.substr(eq + 1);
  }
  return "";
}

std::string Handler::_cookie_secure() const {
  // Browsers do not keep a Secure cookie received over plain http, so the attribute is added only
  // for https; otherwise visitors on http would lose their cookies.
  return text::ascii_lower(request().header("X-Forwarded-Proto")) == "https" ? "; Secure" : "";
}

// Looks at the socket peer and no forwarded header; _base_address() uses it to recognise a proxy
// on this machine.
bool Handler::_client_is_local() const {
  const std::string& peer = request().peer;
  return peer == "127.0.0.1" || peer == "::1" || peer == "localhost";
}

void Handler::_serve_site(std::string_view name) {
  if (auto file = app_.site_file(name)) {
    _serve_file(*file);
    return;
  }
  _error("页面不存在", 404);
}

void Handler::_serve_404_page() {
  auto page = read_whole(app_.site_dir / "404.html");
  if (!page) {
    _error("Not Found", 404);
    return;
  }
  // The status stays 404, so _send does not compress the page, which it does only for 200.
  _send(404, *page, "text/html; charset=utf-8", {{"Cache-Control", "no-store"}});
}

std::string Handler::_base_address() const {
  if (!app_.site_address.empty()) return app_.site_address;
  std::string host = request().header("Host");
  // A missing or malformed Host falls back to this machine's own address and port.
  if (!net::is_host_header(host)) host = "127.0.0.1:" + std::to_string(app_.port.load());
  // Only a proxy on this machine is believed about the scheme the visitor used.
  bool https =
      _client_is_local() && text::ascii_lower(request().header("X-Forwarded-Proto")) == "https";
  return (https ? "https://" : "http://") + host;
}

void Handler::_site_shortcut() {
  // The Windows shortcut format is line based with CRLF endings, so the address must not contain a
  // line break of its own.
  std::string body = "[InternetShortcut]\r\nURL=" + _base_address() + "/app\r\nIconIndex=0\r\n";
  _send(200, body, "application/octet-stream",
        {{"Content-Disposition", http::attachment_disposition("Fennix.url")}});
}

}  // namespace fennix::api
