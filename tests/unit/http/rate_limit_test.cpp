#include "http/rate_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace fennix::http {
namespace {

TEST(RateLimiter, LimitsByPathPrefix) {
  struct Case {
    const char* path;
    int limit;
  };
  for (Case c :
       {Case{"/api/account/login", 30}, Case{"/api/dev/x", 10}, Case{"/api/admin/a", 60},
        Case{"/api/chat", 30}, Case{"/api/chatx", 30}, Case{"/api/scan/status", 15},
        Case{"/api/llm/config", 40}, Case{"/api/bootstrap", 120}, Case{"/api/ping", 0},
        Case{"/api/health", 0}, Case{"/static/app.js", 0}, Case{"/", 0}, Case{"/trends", 60},
        Case{"/fennix", 60}, Case{"/card/opp-1", 120}, Case{"/check", 0}})
    EXPECT_EQ(RateLimiter::limit_for(c.path), c.limit) << c.path;
}

TEST(RateLimiter, EveryCardPageCountsAgainstOneBucket) {
  RateLimiter limiter;
  for (int i = 0; i < 120; ++i)
    EXPECT_TRUE(limiter.allow("1.2.3.4", "/card/opp-" + std::to_string(i), 0)) << i;
  EXPECT_FALSE(limiter.allow("1.2.3.4", "/card/another", 1));
  EXPECT_TRUE(limiter.allow("1.2.3.4", "/trends", 1));
  EXPECT_TRUE(limiter.allow("5.6.7.8", "/card/opp-1", 1));
}

TEST(RateLimiter, WindowSlidesAfterSixtySeconds) {
  RateLimiter limiter;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limiter.allow("a", "/api/scan", 100.0 + i));
  EXPECT_FALSE(limiter.allow("a", "/api/scan/status", 120.0));
  EXPECT_TRUE(limiter.allow("a", "/api/scan", 160.5));  // the request at 100 has aged out
}

TEST(RateLimiter, AFloodOfNewKeysEvictsTheOldestAndKeepsEveryoneElsesLimit) {
  RateLimiter limiter;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limiter.allow("busy", "/api/scan", 1.0));
  for (int i = 0; i < 3 * static_cast<int>(RateLimiter::kMaxKeys); ++i) {
    limiter.allow("flood" + std::to_string(i), "/api/x", 2.0);
    if (i % 1000 == 0) EXPECT_FALSE(limiter.allow("busy", "/api/scan", 2.0)) << i;
  }
  EXPECT_EQ(limiter.bucket_count(), RateLimiter::kMaxKeys);
  EXPECT_FALSE(limiter.allow("busy", "/api/scan", 3.0));  // still full, not forgotten
  EXPECT_TRUE(limiter.allow("flood0", "/api/x", 3.0));    // the oldest keys went first
  EXPECT_EQ(limiter.bucket_count(), RateLimiter::kMaxKeys);
}

TEST(ClientKey, ForwardedForCountsOnlyFromALocalProxyAndOnlyItsLastHop) {
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* key;
  };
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
