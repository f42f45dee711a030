/*
 * Turns a Request into one libcurl transfer and the outcome into a Response, with failures
 * reported in its error text. get and post_json build a Request for fetch, which calls perform
 * directly or, inside a ProbeScope on the same thread, first applies that scope's allowance and
 * time limit. While easy_perform runs, the callbacks fill the Response through a shared Transfer
 * and set flags when they refuse to go on. perform reads the flags afterwards, because libcurl's
 * result code alone does not tell a wanted stop from a failure. failure_words matches on the error
 * texts set here, so the two must change together.
 */
#include "util/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/curl_lib.h"
#include "util/http_status.h"
#include "util/net_address.h"
#include "util/text.h"

namespace fennix::http {
namespace {

// What the callbacks collect while one transfer runs.
struct Transfer {
  Response* response;
  // 0 means no limit; on_body does not consult it when a sink is set.
  size_t max_bytes;
  // Points at the request's own function object, so it is set even when that function is empty;
  // on_body tests the function, not the pointer.
  const std::function<bool(std::string_view)>* sink;
  // A callback sets one of these three flags as it refuses to go on; perform uses them to choose
  // the outcome.
  bool truncated = false;
  bool sink_stopped = false;
  bool refused_address = false;
  // Phrase of the latest status line, empty when that line had none.
  std::string reason;
};

// Refuses the connection before it is made when the peer is not public.
curl_socket_t open_public_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // The address is already resolved here, so a host name that maps to a private address is caught
  // too. libcurl sees CURL_SOCKET_BAD as a plain connection failure; the flag lets perform give it
  // a message of its own.
  if (purpose == CURLSOCKTYPE_IPCXN && !net::may_connect_publicly(&address->addr)) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl may call this many times for one body. A return value other than n ends the transfer
// with CURLE_WRITE_ERROR, which is how both early stops work.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (*t->sink) {
    if ((*t->sink)(std::string_view(data, n))) return n;
    t->sink_stopped = true;
    return 0;
  }
  // Fills the body to exactly max_bytes: with a limit of 10, 8 bytes held and 5 arriving, 2 are
  // appended and the transfer stops. The subtraction cannot wrap, as the body stays below the
  // limit until this branch runs.
  if (t->max_bytes && t->response->body.size() + n >= t->max_bytes) {
    t->response->body.append(data, t->max_bytes - t->response->body.size());
    t->truncated = true;
    return 0;  // makes curl stop reading
  }
  t->response->body.append(data, n);
  return n;
}

// Returns a view into the same bytes, so a caller that keeps the result must copy it before the
// callback's buffer goes away.
std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Gets one complete header line per call, the status line and the closing blank line included. It
// returns n even for lines it ignores, since another value would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line = strip(std::string_view(data, n));
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line starts the next answer (a redirect or an interim 100 was before).
    t->response->headers.clear();
    t->reason.clear();
    // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 frame the code, leaving "Not Found".
    // "HTTP/2 404" has no second space, so the reason stays empty and perform falls back on
    // reason_phrase.
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) t->reason = std::string(strip(line.substr(reason + 1)));
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(strip(line.substr(colon + 1))));
  }
  return n;
}

// The transport failure in the words Python's urllib would use, so messages read the same as
// the system's other texts.
std::string transport_error(const CurlLib& lib, CURL* curl, CURLcode code, const char* detail) {
  long os_errno = 0;
  lib.easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Name or service not known";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // Answered by hand so that the wording stays fixed: failure_words searches for exactly this
      // text, while a system message may differ.
      if (os_errno == ECONNREFUSED) return "Connection refused";
      if (os_errno) return std::generic_category().message(static_cast<int>(os_errno));
      break;
    default:
      break;
  }
  std::string text = lib.easy_strerror(code);
  if (detail && *detail) text += std::string(": ") + detail;
  return text;
}

// Loopback services (the local model, the test fakes) are never reached through a proxy.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env && *env ? std::string(env) + "," : "";
  return list + "localhost,127.0.0.1,::1";
}

// One pointer per thread, so a probe does not limit requests made on other threads; null outside a
// scope.
thread_local ProbeScope* probe_scope = nullptr;

Response perform(const Request& request);

}  // namespace

std::string Response::failure_words() const {
  if (ok()) return "";
  if (status >= 400) {
    // Keeps only the phrase: "HTTP Error 429: Too Many Requests" gives "Too Many Requests". A
    // transfer that broke off after such a status may have an error without ": ", which is then
    // shown whole.
    size_t colon = error.find(": ");
    std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
    return "对方回答 HTTP " + std::to_string(status) + "（" + reason + "）";
  }
  auto says = [&](std::string_view word) { return text::icontains(error, word); };
  // The first match wins, and the search ignores case. The words looked for come from perform and
  // transport_error; text that matches none gets the general network failure.
  std::string what = timed_out                  ? "等待回答超时"
                     : says("not a public one") ? "这个地址不是公网地址，没有连接"
                     : says("not known") || says("resolve") ? "找不到这个域名"
                     : says("Connection refused")           ? "连接被拒绝"
                     : says("SSL") || says("certificate")   ? "加密连接没有建立"
                     : says("download stopped")             ? "下载中途停止"
                                                            : "网络连接失败";
  return what + "（" + error + "）";
}

std::string Response::header(std::string_view name) const {
  std::string wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (text::ascii_lower(key) == wanted) return value;
  }
  return "";
}

Json Response::json() const { return json::parse(body).value_or(Json()); }

// Registers itself for the constructing thread, so the scope must also be destroyed on that
// thread.
ProbeScope::ProbeScope(double timeout, size_t allowed) : timeout_(timeout), allowed_(allowed) {
  probe_scope = this;
}

// Clears the pointer instead of restoring an earlier one, so an inner scope would end the outer
// one's effect.
ProbeScope::~ProbeScope() { probe_scope = nullptr; }

bool ProbeScope::active() { return probe_scope != nullptr; }

Response fetch(const Request& request) {
  ProbeScope* scope = probe_scope;
  if (!scope) return perform(request);
  // Failed requests count against the allowance too, because their responses are stored as well.
  if (scope->sent_.size() >= scope->allowed_) {
    Response skipped;
    skipped.url = request.url;
    skipped.error = std::string(ProbeScope::kNotSent);
    return skipped;
  }
  Request capped = request;
  // A time-out of 0 or less means no limit and so counts as longer than the scope's. With a scope
  // of 5 seconds, 15 and 0 both become 5, while 3 stays 3.
  if (capped.timeout <= 0 || capped.timeout > scope->timeout_) capped.timeout = scope->timeout_;
  scope->sent_.push_back(perform(capped));
  return scope->sent_.back();
}

namespace {

Response perform(const Request& request) {
  Response response;
  response.url = request.url;
  const CurlLib* lib = curl_lib();
  if (!lib) {
    response.error = curl_missing();
    return response;
  }
  CurlEasy curl(lib->easy_init());
  if (!curl) {
    response.error = "could not start a request";
    return response;
  }
  CURL* c = curl.get();
  Transfer transfer{&response, request.max_bytes, &request.sink, false, false, false, {}};
  char detail[CURL_ERROR_SIZE] = {0};

  lib->easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which is needed when several threads run
  // transfers.
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  // Addresses come from outside data (search results, feeds): no file:// or other schemes.
  lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  std::string ca = ca_file();
  if (!ca.empty()) lib->easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  std::string no_proxy = no_proxy_list();
  lib->easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  if (request.public_only) {
    lib->easy_setopt(c, CURLOPT_PROXY, "");
    lib->easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    lib->easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  if (request.timeout > 0) {
    // The caller's time-out covers the whole request, connecting included.
    long ms = std::max(1L, static_cast<long>(request.timeout * 1000));
    lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  } else {
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  }
  if (request.follow_redirects) {
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  }
  lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib->easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  std::string method = text::ascii_lower(request.method);
  // A POST counts even with an empty body: without POSTFIELDS libcurl would try to read the data
  // from its read callback.
  bool sends_body = !request.body.empty() || method == "post";
  if (method == "post") {
    lib->easy_setopt(c, CURLOPT_POST, 1L);
  } else if (method == "head") {
    lib->easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "get") {
    lib->easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sends_body) {
    // libcurl keeps this pointer without copying the bytes, so request.body must stay unchanged
    // until easy_perform returns. The explicit size lets the body contain NUL bytes.
    lib->easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    lib->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CurlList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = lib->slist_append(headers.get(), line.c_str());
    if (next) {
      // slist_append returns the head of the list, the same pointer from the second header on.
      // Ownership is given up first so that reset does not free the list just extended.
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip, which some servers answer badly.
  if (sends_body) add_header("Expect:");
  lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = lib->easy_perform(c);
  // Read even after a failure, so a transfer that breaks off inside the body still reports the
  // status it received.
  lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  char* final_url = nullptr;
  if (lib->easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) {
    response.url = final_url;
  }
  // Reaching max_bytes is a success with a shortened body. This must come before the checks below,
  // so that a shortened answer of 400 or above still gets its HTTP error.
  if (code == CURLE_WRITE_ERROR && transfer.truncated) code = CURLE_OK;
  if (code != CURLE_OK && transfer.sink_stopped) {
    response.error = "download stopped";
  } else if (code != CURLE_OK && transfer.refused_address) {
    response.error = "refused: the address is not a public one";
  } else if (code != CURLE_OK) {
    response.error = transport_error(*lib, c, code, detail);
    // An HTTP error status is not a libcurl failure, so such answers reach the branch below with
    // their body and headers kept.
    response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  } else if (response.status >= 400) {
    std::string reason = transfer.reason.empty() ? reason_phrase(response.status) : transfer.reason;
    response.error = "HTTP Error " + std::to_string(response.status) + ": " + reason;
  }
  return response;
}

}  // namespace

std::string ca_file() {
  const char* path = std::getenv("FENNIX_CA_FILE");
  return path ? path : "";
}

Response get(const std::string& url, const Headers& headers, double timeout) {
  Request r;
  r.url = url;
  r.headers = headers;
  r.timeout = timeout;
  return fetch(r);
}

Response post_json(const std::string& url, const Json& body, const Headers& headers,
                   double timeout) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = headers;
  // A content type given by the caller wins whatever its letter case, so the request does not
  // carry two.
  bool has_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return text::ascii_lower(h.first) == "content-type";
  });
  if (!has_type) r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::dump(body);
  r.timeout = timeout;
  return fetch(r);
}

}  // namespace fennix::http
