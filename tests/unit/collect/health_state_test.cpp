// The classification of a collector's failure message, as the scan log names it.
#include "collect/health_state.h"

#include <gtest/gtest.h>

namespace fennix::health {
namespace {

// The rows pin how HTTP statuses divide: 429 is limited, 403 refused, 502 network and 404
// malformed, the same state as an unreadable answer. Messages without a status are judged by their
// wording, in Chinese or English.
TEST(HealthState, ACollectorMessageIsNamedByWhatFailed) {
  const struct {
    const char* message;
    const char* state;  // nullptr: the message does not say
  } cases[] = {
      {"HN「excel」失败: timed out", "timeout"},
      {"Reddit r/SaaS 失败: HTTP Error 429: Too Many Requests", "limited"},
      {"B站「q」返回错误: 请求过于频繁，请稍后再试", "limited"},
      {"GitHub「x」失败: HTTP Error 403: Forbidden", "refused"},
      {"微博热搜需要登录，本次没有拿到内容", "refused"},
      {"抖音热榜拒绝了请求（status_code=8），本次没有拿到内容", "refused"},
      {"掘金失败: HTTP Error 502: Bad Gateway", "network"},
      {"HN「q」失败: Connection refused", "network"},
      {"HN「q」失败: Name or service not known", "network"},
      {"App Store x 失败: HTTP Error 404: Not Found", "malformed"},
      {"HN「q」失败: 应答不是有效的 JSON", "malformed"},
      {"V2EX 最新主题 失败: 不是有效的 XML 文档", "malformed"},
      {"GitHub Issues 采集异常: connection reset", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto state = state_of_message(c.message);
    // No state is a valid result. The last row ends in "connection reset" and still gets none, so
    // it must not be counted as a network failure.
    if (c.state == nullptr) {
      EXPECT_FALSE(state.has_value());
    } else {
      // Stops this test before an empty optional is dereferenced in the next check.
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(*state, c.state);
    }
  }
  EXPECT_EQ(state_words("limited"), "被限流");
  EXPECT_EQ(state_words("network"), "网络不通");
}

}  // namespace
}  // namespace fennix::health
