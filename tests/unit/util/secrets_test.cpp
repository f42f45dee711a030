/*
 * Checks how a secret is masked for display, and how a form that returns the mask unchanged is
 * told from one that brings a new secret.
 */
#include "util/secrets.h"

#include <gtest/gtest.h>

namespace fennix::secrets {
namespace {

TEST(SecretMask, ShowsTheLastFourOfALongSecretAndNothingOfAShortOne) {
  const struct {
    std::string secret, masked;
  } cases[] = {
      {"", ""},
      {"hunter2", "已填写"},
      {"123456789012", "已填写"},                   // 12: the last four would be a third of it
      {"sk-abcdefghijk", "…hijk"},                  // 14
      {"https://hooks.example/robot/send?key=7788", "…7788"},
      {"密码是一二三四五六七八九十甲乙", "…九十甲乙"},  // code points, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.secret), c.masked) << c.secret;
}

// The stored secret itself is not its mask, and an empty field never counts as one, even when
// nothing is stored.
TEST(SecretMask, OnlyTheMaskOfTheStoredSecretCountsAsSentBack) {
  EXPECT_TRUE(is_mask_of("…cdef", "sk-stored-key-abcdef"));
  EXPECT_TRUE(is_mask_of("已填写", "short"));
  EXPECT_FALSE(is_mask_of("…cdef", "sk-other-key-abcdeg"));
  EXPECT_FALSE(is_mask_of("", ""));
  EXPECT_FALSE(is_mask_of("sk-stored-key-abcdef", "sk-stored-key-abcdef"));
}

}  // namespace
}  // namespace fennix::secrets
