/*
 * Runs an httplib server on its own thread and answers it from a list of registered routes. One
 * handler, installed for the verbs below, turns each request it gets into a ReceivedRequest,
 * stores it, picks a route and fills in the response. The routes, the stored requests and the
 * stopping flag share one mutex, which is released before a route's handler runs. Shutdown first
 * wakes delayed answers, then stops the server and joins the thread.
 */
#include "support/fake_upstream.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "util/hash.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::testing {
namespace {

// An absent name and a name with an empty value both give "", so callers cannot tell them apart.
std::string first(const Pairs& pairs, std::string_view name, bool ignore_case) {
  std::string wanted = ignore_case ? text::ascii_lower(name) : std::string(name);
  for (const auto& [key, value] : pairs) {
    if ((ignore_case ? text::ascii_lower(key) : key) == wanted) return value;
  }
  return "";
}

// httplib adds the peer's address to the request headers; a real service never sees those.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Parses the raw target, which keeps the order and repeats of parameters. Splitting comes before
// decoding, so an encoded "&" or "=" stays inside its value. For example "/p?a=1&&b&c=x=y" gives
// (a, "1"), (b, "") and (c, "x=y"): the empty part is skipped and only the first "=" separates.
Pairs query_params(const std::string& target) {
  Pairs params;
  size_t q = target.find('?');
  if (q == std::string::npos) return params;
  for (const auto& part : text::split(std::string_view(target).substr(q + 1), "&")) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // Without "=", eq is npos and substr takes the whole part as the key.
    std::string key = part.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    params.emplace_back(text::url_decode(key, true), text::url_decode(value, true));
  }
  return params;
}

ReceivedRequest received(const httplib::Request& req) {
  ReceivedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.params = query_params(req.target);
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  return r;
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  return first(headers, name, true);
}

std::string ReceivedRequest::param(std::string_view name) const {
  return first(params, name, false);
}

// A body that does not parse gives a default Json rather than an exception.
fennix::Json ReceivedRequest::json() const {
  return fennix::json::parse(body).value_or(fennix::Json());
}

// A route is complete before it enters routes_ and is const from then on, so serve() can use it
// without the lock. A null pattern means an exact path comparison.
struct FakeUpstream::Route {
  std::string method;
  std::string path;
  std::unique_ptr<Regex> pattern;
  Handler handler;

  bool matches(const ReceivedRequest& r) const {
    // httplib passes HEAD requests to the handlers registered with Get, so they reach serve() with
    // their own method name and are matched to GET routes here.
    bool head_of_get = method == "GET" && r.method == "HEAD";
    if (method != "*" && method != r.method && !head_of_get) return false;
    if (!pattern) return path == r.path;
    return pattern->search(r.path);
  }
};

namespace {

// Runs in the constructor's initializer list, so a certificate that fails to load throws before
// any port or thread exists.
std::unique_ptr<httplib::Server> make_server(FakeUpstream::Scheme scheme) {
  if (scheme == FakeUpstream::Scheme::kHttp) return std::make_unique<httplib::Server>();
  std::string dir = std::string(FENNIX_TEST_DATA) + "/tls/";
  auto server = std::make_unique<httplib::SSLServer>((dir + "localhost.crt").c_str(),
                                                     (dir + "localhost.key").c_str());
  if (!server->is_valid()) throw std::runtime_error("FakeUpstream: the test certificate did not load");
  return server;
}

}  // namespace

FakeUpstream::FakeUpstream(Scheme scheme) : server_(make_server(scheme)), scheme_(scheme) {
  // One request per connection: the fake never waits on an idle client when it shuts down.
  server_->set_keep_alive_max_count(1);
  // The handler holds a plain pointer to this object, which stays valid because the class cannot
  // be copied and the destructor joins the server thread.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Binding here rather than on the thread makes the port known, and a failure throwable, before
  // the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("FakeUpstream: no free port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib ignores stop() until its loop runs, so a fake destroyed at once would never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpstream::~FakeUpstream() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // This must come before join(): the server's loop ends only after its running handlers do, and
  // one in an endless delay would hold it up.
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeUpstream::base() const {
  return (scheme_ == Scheme::kHttps ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::string FakeUpstream::tls_ca_file() {
  return std::string(FENNIX_TEST_DATA) + "/tls/localhost.crt";
}

// The answer is captured by value, so each matching request gets the same one.
void FakeUpstream::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), [answer](const ReceivedRequest&) { return answer; });
}

void FakeUpstream::on(std::string method, std::string path, Handler handler) {
  add(std::move(method), std::move(path), false, std::move(handler));
}

void FakeUpstream::on_regex(std::string method, std::string pattern, Answer answer) {
  on_regex(std::move(method), std::move(pattern),
           [answer](const ReceivedRequest&) { return answer; });
}

void FakeUpstream::on_regex(std::string method, std::string pattern, Handler handler) {
  add(std::move(method), std::move(pattern), true, std::move(handler));
}

void FakeUpstream::add(std::string method, std::string path, bool regex, Handler handler) {
  auto route = std::make_shared<Route>();
  route->method = std::move(method);
  // Upper-casing lets "get" match a request's "GET" and leaves "*" as it is. The cast is needed
  // because toupper is undefined for negative char values.
  for (char& c : route->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The group makes the anchors cover every alternative: "/a|/b" becomes "\A(?:/a|/b)\z", while
  // without it "/a" would also match at the start of "/abc". This has to run before path is moved
  // from.
  if (regex) route->pattern = std::make_unique<Regex>("\\A(?:" + path + ")\\z", Regex::kNone);
  route->path = std::move(path);
  route->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(route));
}

// Returns a copy taken under the lock, since the server may append to received_ at any moment.
std::vector<ReceivedRequest> FakeUpstream::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<ReceivedRequest> FakeUpstream::requests(std::string_view path) const {
  std::vector<ReceivedRequest> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : received_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeUpstream::clear_requests() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

Answer FakeUpstream::json(const fennix::Json& body, int status) {
  return text(fennix::json::dump(body), "application/json; charset=utf-8", status);
}

Answer FakeUpstream::text(std::string body, std::string content_type, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

Answer FakeUpstream::status(int code, std::string body) {
  return text(std::move(body), "text/plain; charset=utf-8", code);
}

Answer FakeUpstream::redirect(std::string location, int code) {
  Answer a = status(code);
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

// Returns true when the time has run out and false as soon as shutdown begins, at once if it
// already has. The predicate also guards against spurious wake-ups.
bool FakeUpstream::wait(double seconds) {
  std::unique_lock lock(mutex_);
  if (seconds < 0) {
    stopping_cv_.wait(lock, [this] { return stopping_; });
  } else {
    stopping_cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [this] { return stopping_; });
  }
  return !stopping_;
}

void FakeUpstream::serve(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest r = received(req);
  std::shared_ptr<const Route> route;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer is chosen, so unmatched requests count too, and a test can see a
    // request whose answer is still delayed.
    received_.push_back(r);
    // Walks from the newest route to the oldest and stops at the first match. The shared pointer
    // keeps the route alive after the lock is released.
    for (auto it = routes_.rbegin(); it != routes_.rend() && !route; ++it) {
      if ((*it)->matches(r)) route = *it;
    }
  }
  // httplib compresses on its own when the client accepts it; the fake must send exactly the
  // answer the test registered. The request object is httplib's own non-const local.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  Answer answer;
  if (!route) {
    answer = status(404, "no route for " + r.method + " " + r.path);
  } else {
    try {
      // The mutex is not held here, so a handler may itself call on() or requests() on this fake.
      // httplib serves connections on several threads, so handlers can run at the same time.
      answer = route->handler(r);
    } catch (const std::exception& e) {
      answer = status(500, std::string("FakeUpstream handler threw: ") + e.what());
    }
  }
  // The delay follows the handler, so a computed answer reflects the moment of arrival. A wait cut
  // short by shutdown ends with 503.
  if (answer.delay != 0 && !wait(answer.delay)) {
    res.status = 503;
    return;
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  std::string body = answer.body;
  if (answer.gzip) {
    body = hash::gzip(body).value_or("");
    res.set_header("Content-Encoding", "gzip");
  }
  res.set_content(body, answer.content_type);
}

}  // namespace fennix::testing
