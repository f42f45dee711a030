/*
 * Pins the request limiter: which limit a path gets, how the window forgets old requests and when
 * the key table is emptied. The tests pass the time in as a number, so nothing waits.
 */
#include "server/rate_limit.h"

#include <gtest/gtest.h>

namespace fennix::server {
namespace {

TEST(RateLimiter, LimitsByPathPrefix) {
  struct Case {
    const char* path;
    int limit;
  };
  for (Case c : {Case{"/api/account/login", 30}, Case{"/api/dev/x", 10}, Case{"/api/admin/a", 60},
                 Case{"/api/chat", 30}, Case{"/api/chatx", 30}, Case{"/api/scan/status", 15},
                 Case{"/api/llm/config", 40}, Case{"/api/bootstrap", 120}, Case{"/api/ping", 0},
                 Case{"/api/health", 0}, Case{"/static/app.js", 0}, Case{"/", 0}})
    EXPECT_EQ(RateLimiter::limit_for(c.path), c.limit) << c.path;
}

TEST(RateLimiter, WindowSlidesAfterSixtySeconds) {
  RateLimiter limiter;
  // Fifteen requests fill the scan limit, and /api/scan/status draws on the same budget. At 160.5
  // the request at 100 is 60.5 seconds old, the next one 59.5, so one place is free.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(limiter.allow("a", "/api/scan", 100.0 + i));
  EXPECT_FALSE(limiter.allow("a", "/api/scan/status", 120.0));
  EXPECT_TRUE(limiter.allow("a", "/api/scan", 160.5));  // the request at 100 has aged out
}

TEST(RateLimiter, TableIsClearedWhenItHoldsTooManyKeys) {
  RateLimiter limiter;
  // The loop adds 5001 distinct clients, and the last one must leave the table empty.
  for (int i = 0; i <= 5000; ++i) limiter.allow("client" + std::to_string(i), "/api/x", 1.0);
  EXPECT_EQ(limiter.bucket_count(), 0u);
}

}  // namespace
}  // namespace fennix::server
