/*
 * Drives the HTTP client against a fake server on this machine and checks both ends: the response
 * the caller gets and the request the server recorded. A test registers its answers, sends, then
 * looks at either side. Failures come back inside the response: a refused or timed-out connection
 * has status 0 and an error text, while an HTTP error keeps its real status and body.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include "support/fake_upstream.h"
#include "util/hash.h"

namespace fennix::http {
namespace {

using testing::Answer;
using testing::FakeUpstream;
using testing::ReceivedRequest;

class HttpClientTest : public ::testing::Test {
 protected:
  FakeUpstream fake_;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsJson) {
  fake_.on("GET", "/search", FakeUpstream::json({{"hits", {{{"title", "需求"}}}}}));
  // The query must go out as written, without a second round of escaping: %E4%B8%AD is 中 in UTF-8
  // and + is a blank, so the server sees "中 x".
  auto r = get(fake_.base() + "/search?q=%E4%B8%AD+x&page=2",
               {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0)"}, {"X-Custom", "1"}}, 5);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["hits"][0]["title"], "需求");
  // Header lookup ignores case, here and on the recorded request below.
  EXPECT_EQ(r.header("CONTENT-TYPE"), "application/json; charset=utf-8");
  EXPECT_EQ(r.url, fake_.base() + "/search?q=%E4%B8%AD+x&page=2");

  auto seen = fake_.requests("/search");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].param("q"), "中 x");
  EXPECT_EQ(seen[0].param("page"), "2");
  EXPECT_EQ(seen[0].header("user-agent"), "Mozilla/5.0 (Windows NT 10.0)");
  EXPECT_EQ(seen[0].header("X-Custom"), "1");
}

TEST_F(HttpClientTest, NoUserAgentUnlessTheCallerGivesOne) {
  get(fake_.base() + "/plain");
  // No answer is registered for /plain, yet the fake records the request, which is what this test
  // needs. An empty string stands for an absent header.
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].header("User-Agent"), "");
}

TEST_F(HttpClientTest, PostJsonSendsUtf8Body) {
  fake_.on("POST", "/v1/chat", [](const ReceivedRequest& req) {
    return FakeUpstream::json({{"echo", req.json()["q"]}});
  });
  auto r = post_json(fake_.base() + "/v1/chat", {{"q", "中文"}, {"n", 1}},
                     {{"Authorization", "Bearer k"}});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.json()["echo"], "中文");
  auto seen = fake_.requests("/v1/chat").at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer k");
  // With an Expect: 100-continue header a client may wait for an interim answer before it sends
  // the body, so none may go out.
  EXPECT_EQ(seen.header("Expect"), "");
  // The exact bytes matter: keys keep their order and Chinese text is not escaped.
  EXPECT_EQ(seen.body, R"({"q":"中文","n":1})");
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsTheFinalHeaders) {
  Answer moved = FakeUpstream::redirect("/new");
  // This header marks the first hop. It must be gone from the final response, or headers of
  // different answers would mix.
  moved.headers.emplace_back("X-Hop", "old");
  fake_.on("GET", "/old", moved);
  Answer here = FakeUpstream::text("here");
  here.headers.emplace_back("X-Final", "yes");
  fake_.on("GET", "/new", here);

  auto r = get(fake_.base() + "/old");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, "here");
  EXPECT_EQ(r.url, fake_.base() + "/new");
  EXPECT_EQ(r.header("X-Final"), "yes");
  EXPECT_EQ(r.header("X-Hop"), "");

  Request plain;
  plain.url = fake_.base() + "/old";
  plain.follow_redirects = false;
  auto stay = fetch(plain);
  // An unfollowed redirect counts as ok, so the caller has to look at the status. Location is
  // passed on as sent, still relative.
  EXPECT_TRUE(stay.ok());
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.header("Location"), "/new");
}

TEST_F(HttpClientTest, DecodesGzipBodies) {
  std::string text;
  for (int k = 0; k < 200; ++k) text += "压缩的内容 " + std::to_string(k) + "\n";
  Answer packed = FakeUpstream::text(text);
  packed.gzip = true;
  fake_.on("GET", "/feed", packed);
  auto r = get(fake_.base() + "/feed");
  EXPECT_TRUE(r.ok()) << r.error;
  // The header stays although the body is already unpacked, so callers must not unpack it again on
  // its account.
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.body, text);
}

TEST_F(HttpClientTest, HttpErrorsKeepStatusAndBody) {
  const std::pair<int, const char*> cases[] = {
      {429, "HTTP Error 429: Too Many Requests"},
      {500, "HTTP Error 500: Internal Server Error"},
      {403, "HTTP Error 403: Forbidden"},
  };
  for (const auto& [code, message] : cases) {
    SCOPED_TRACE(code);
    // Registering the same path again replaces the previous answer, so each round sees its own
    // status.
    fake_.on("GET", "/limited", FakeUpstream::status(code, "slow down"));
    auto r = get(fake_.base() + "/limited");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.error, message);
    EXPECT_EQ(r.body, "slow down");
  }
  auto missing = get(fake_.base() + "/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error, "HTTP Error 404: Not Found");
  EXPECT_EQ(missing.failure_words(), "对方回答 HTTP 404（Not Found）");
}

TEST_F(HttpClientTest, MaxBytesStopsEarlyWithoutError) {
  fake_.on("GET", "/big", FakeUpstream::text(std::string(100000, 'x')));
  Request r;
  r.url = fake_.base() + "/big";
  // The body is cut to 100 of 100000 bytes while ok() stays true, so a caller cannot tell a cut
  // body by the error.
  r.max_bytes = 100;
  auto response = fetch(r);
  EXPECT_TRUE(response.ok()) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(100, 'x'));
}

TEST_F(HttpClientTest, TimeOutGivesTimedOut) {
  Answer hang = FakeUpstream::text("late");
  hang.delay = Answer::kForever;
  fake_.on("GET", "/slow", hang);
  // The server holds its answer back for good, so only the limit of 0.3 can end this call.
  auto r = get(fake_.base() + "/slow", {}, 0.3);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "timed out");
  EXPECT_EQ(r.failure_words(), "等待回答超时（timed out）");
}

TEST(HttpClientTransportTest, ClosedPortIsConnectionRefused) {
  std::string base;
  {
    FakeUpstream gone;
    // The address outlives its server: the port was in use a moment ago and nothing listens on it
    // after this block.
    base = gone.base();
  }
  auto r = get(base + "/x", {}, 5);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "Connection refused");
  EXPECT_EQ(r.failure_words(), "连接被拒绝（Connection refused）");
  EXPECT_EQ(Response{}.failure_words(), "");  // nothing to say on success
}

TEST(HttpClientTransportTest, OnlyHttpSchemes) {
  // A file address must end in an error with an empty body, so that no local content reaches the
  // caller.
  auto r = get("file:///etc/hostname");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpClientTest, JsonOfNonJsonIsNull) {
  fake_.on("GET", "/html", FakeUpstream::text("<html>oops</html>", "text/html"));
  // The byte FF is invalid in UTF-8. It turns into U+FFFD and the rest of the document stays
  // readable, while a page that is no JSON gives null.
  fake_.on("GET", "/broken", FakeUpstream::text("{\"t\":\"a\xFF\"}", "application/json"));
  EXPECT_TRUE(get(fake_.base() + "/html").json().is_null());
  EXPECT_EQ(get(fake_.base() + "/broken").json()["t"], "a\uFFFD");
}

// The fake's own routing, which collector tests rely on.
TEST_F(HttpClientTest, FakeRoutesByRegexAndLastRegistrationWins) {
  fake_.on_regex("GET", R"(/item/\d+)", [](const ReceivedRequest& req) {
    // "/item/" has 6 characters, so the path "/item/42" leaves "42". The pattern has to match the
    // whole path, which is why "/item/42/extra" gets a 404.
    return FakeUpstream::text("item " + req.path.substr(6));
  });
  // The star takes any method, so the POST below reaches this route.
  fake_.on("*", "/any", FakeUpstream::text("first"));
  fake_.on("*", "/any", FakeUpstream::text("second"));
  EXPECT_EQ(get(fake_.base() + "/item/42").body, "item 42");
  EXPECT_EQ(get(fake_.base() + "/item/42/extra").status, 404);
  EXPECT_EQ(post_json(fake_.base() + "/any", Json::object()).body, "second");
  EXPECT_EQ(fake_.count("/any"), 1u);
  fake_.clear_requests();
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace fennix::http

namespace fennix::http {
namespace {

TEST(PublicOnlyRequests, AreRefusedBeforeConnectingToThisMachine) {
  testing::FakeUpstream fake;
  fake.on("GET", "/x", testing::FakeUpstream::text("secret"));
  Request r;
  r.url = fake.base() + "/x";
  r.public_only = true;
  Response refused = fetch(r);
  EXPECT_EQ(refused.error, "refused: the address is not a public one");
  // The server is up and would answer, so a count of 0 shows that the refusal came before any
  // request was sent.
  EXPECT_EQ(fake.count("/x"), 0u);

  // The same request passes once the flag is off, which ties the refusal to the flag alone.
  r.public_only = false;
  EXPECT_EQ(fetch(r).body, "secret");
  r.url = "http://127.0.0.1:9/x";  // nothing listens on the discard port
  // This text comes from the failed connection. A refusal by address starts with "refused:"
  // instead, so the two can be told apart.
  EXPECT_EQ(fetch(r).error, "Connection refused");
}

}  // namespace
}  // namespace fennix::http
