/*
 * Drives RateLimiter with hand-picked clients, paths and clock values in seconds, so sliding a
 * window takes no waiting, and checks how client_key names the client of a request. A call to
 * allow turns method and path into a limit and a bucket, then counts the request for that client
 * and bucket, or asks the shared counter installed with count_with. Each test builds its own
 * limiter, because earlier calls change what later ones answer.
 */
#include "http/rate_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fennix::http {
namespace {

TEST(RateLimiter, LimitsByMethodAndPathPrefix) {
  struct Case {
    const char* method;
    const char* path;
    int limit;
  };
  // Paths match by prefix, so /api/chatx gets the 30 of /api/chat. A limit of 0 means not limited,
  // and it can depend on the method: GET and HEAD of /api/ping are free, while POST falls to 120.
  for (Case c : {Case{"POST", "/api/account/login", 30},
                 Case{"GET", "/api/dev/x", 10},
                 Case{"GET", "/api/admin/a", 60},
                 Case{"POST", "/api/chat", 30},
                 Case{"POST", "/api/chatx", 30},
                 Case{"GET", "/api/scan/status", 15},
                 Case{"GET", "/api/llm/config", 40},
                 Case{"GET", "/api/bootstrap", 120},
                 Case{"GET", "/api/ping", 0},
                 Case{"HEAD", "/api/ping", 0},
                 Case{"GET", "/api/health", 0},
                 Case{"POST", "/api/ping", 120},
                 Case{"GET", "/static/app.js", 0},
                 Case{"GET", "/site/assets/site.js", 0},
                 Case{"GET", "/files/reports/a.md", 600},
                 Case{"GET", "/", 600},
                 Case{"GET", "/check", 600},
                 Case{"GET", "/trends", 60},
                 Case{"GET", "/fennix", 60},
                 Case{"GET", "/card/opp-1", 120}}) {
    EXPECT_EQ(RateLimiter::limit_for(c.method, c.path), c.limit) << c.method << " " << c.path;
  }
}

// Guessing an access code on downloads: every name of one client counts against one bucket.
TEST(RateLimiter, PathsOutsideTheApiShareOneBucketPerClient) {
  RateLimiter limiter;
  for (int i = 0; i < 600; ++i)
    ASSERT_TRUE(limiter.allow("phone", "GET", "/files/guess" + std::to_string(i), 1.0)) << i;
  // One second later the 600 requests still fill the window, and "/" draws on the same bucket as
  // the downloads. Static files are not limited, and /api/bootstrap is counted apart.
  EXPECT_FALSE(limiter.allow("phone", "GET", "/files/another", 2.0));
  EXPECT_FALSE(limiter.allow("phone", "GET", "/", 2.0));
  EXPECT_TRUE(limiter.allow("phone", "GET", "/static/app.js", 2.0));
  EXPECT_TRUE(limiter.allow("phone", "GET", "/api/bootstrap", 2.0));
  EXPECT_TRUE(limiter.allow("laptop", "GET", "/files/another", 2.0));
}

TEST(RateLimiter, EveryCardPageCountsAgainstOneBucket) {
  RateLimiter limiter;
  for (int i = 0; i < 120; ++i)
    EXPECT_TRUE(limiter.allow("1.2.3.4", "GET", "/card/opp-" + std::to_string(i), 0)) << i;
  EXPECT_FALSE(limiter.allow("1.2.3.4", "GET", "/card/another", 1));
  EXPECT_TRUE(limiter.allow("1.2.3.4", "GET", "/trends", 1));
  EXPECT_TRUE(limiter.allow("5.6.7.8", "GET", "/card/opp-1", 1));
}

TEST(RateLimiter, WindowSlidesAfterSixtySeconds) {
  RateLimiter limiter;
  // The 15 requests at 100 to 114 use up the limit. At 160.5 only those after 100.5 count, which
  // leaves 14 and room for one. The refused request at 120 must not be counted, or the total would
  // still be 15.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limiter.allow("a", "GET", "/api/scan", 100.0 + i));
  EXPECT_FALSE(limiter.allow("a", "GET", "/api/scan/status", 120.0));
  EXPECT_TRUE(limiter.allow("a", "GET", "/api/scan", 160.5));  // the request at 100 has aged out
}

// The shared count, where it answers, decides by its own total; where it fails, the process's
// own count decides, so a lost database never refuses everybody.
TEST(RateLimiter, ASharedCountDecidesAndTheOwnCountStandsInWhenItFails) {
  RateLimiter limiter;
  std::optional<int> shared;
  std::vector<std::string> asked;
  // The lambda returns shared by reference to the test's variable, so each later assignment sets
  // the next answer. An empty optional stands for a failed count.
  limiter.count_with([&](const std::string& client, const std::string& bucket, int window) {
    asked.push_back(client + " " + bucket + " " + std::to_string(window));
    return shared;
  });
  // The shared total includes the request being decided: 15 is within the limit of 15, and 16 is
  // over it.
  shared = 15;
  EXPECT_TRUE(limiter.allow("a", "GET", "/api/scan/status", 1.0));
  shared = 16;  // the other processes took the rest
  EXPECT_FALSE(limiter.allow("a", "GET", "/api/scan", 2.0));
  EXPECT_TRUE(limiter.allow("b", "GET", "/api/ping", 2.0));  // not limited, not counted
  EXPECT_EQ(asked, (std::vector<std::string>{"a scan 60", "a scan 60"}));

  shared.reset();
  // The own count ran along while the shared one decided, including the request refused at 2.0: 2
  // earlier plus these 13 make 15.
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(limiter.allow("a", "GET", "/api/scan", 3.0)) << i;
  EXPECT_FALSE(limiter.allow("a", "GET", "/api/scan", 3.0));  // 15 counted here by now
}

TEST(RateLimiter, AFloodOfNewKeysEvictsTheOldestAndKeepsEveryoneElsesLimit) {
  RateLimiter limiter;
  // This bucket is older than all the flood keys, so evicting purely by creation time would forget
  // it and let its client start afresh.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limiter.allow("busy", "GET", "/api/scan", 1.0));
  for (int i = 0; i < 3 * static_cast<int>(RateLimiter::kMaxKeys); ++i) {
    limiter.allow("flood" + std::to_string(i), "GET", "/api/x", 2.0);
    if (i % 1000 == 0) {
      EXPECT_FALSE(limiter.allow("busy", "GET", "/api/scan", 2.0)) << i;
    }
  }
  EXPECT_EQ(limiter.bucket_count(), RateLimiter::kMaxKeys);
  EXPECT_FALSE(limiter.allow("busy", "GET", "/api/scan", 3.0));  // still full, not forgotten
  EXPECT_TRUE(limiter.allow("flood0", "GET", "/api/x", 3.0));    // the oldest keys went first
  EXPECT_EQ(limiter.bucket_count(), RateLimiter::kMaxKeys);
}

TEST(ClientKey, ForwardedForCountsOnlyFromALocalProxyAndOnlyItsLastHop) {
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* key;
  };
  // A remote peer's header is ignored. Behind a loopback peer the last entry is taken and trimmed;
  // when that entry is blank, the peer itself is the key, not the entry before it.
  for (Case c :
       {Case{"192.168.1.20", "1.2.3.4", "192.168.1.20"}, Case{"127.0.0.1", "", "127.0.0.1"},
        Case{"127.0.0.1", "spoofed, 10.0.0.9", "10.0.0.9"}, Case{"::1", " 10.0.0.7 ", "10.0.0.7"},
        Case{"127.0.0.1", "10.0.0.9, ", "127.0.0.1"}}) {
    HttpRequest req;
    req.peer = c.peer;
    if (*c.forwarded) req.headers.emplace_back("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(client_key(req), c.key) << c.peer << " / " << c.forwarded;
  }
}

}  // namespace
}  // namespace fennix::http
