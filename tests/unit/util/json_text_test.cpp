#include "util/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fennix::json {
namespace {

// An object of `count` distinct keys k0, k1, ..., then `repeat` when given.
std::string many_keys(int count, const std::string& repeat = "") {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  if (!repeat.empty()) text += "\"" + repeat + "\":0,";
  text.back() = '}';
  return text;
}

TEST(JsonTextTest, SplitCanonicalRefusesARepeatedKeyAtAnyDepth) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", false},
      {R"({"ab":1,"ba":2,"a":3,"b":4})", true},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"({"a":[{"b":1},{"b":2}]})", true},
      {R"({"a":[{"b":1,"c":2,"b":3}]})", false},
      {R"({"":1,"x":{"":2}})", true},
      {many_keys(200), true},  // enough keys that many share a bit
      {many_keys(200, "k0"), false},
      {many_keys(200, "k137"), false},
      {"{\"x\":" + many_keys(200, "k199") + "}", false},
  };
  std::vector<RawMember> members;
  for (const Case& c : cases) EXPECT_EQ(split_canonical(c.text, members), c.canonical) << c.text;
  // The members point into the text, so it must outlive them.
  const std::string wide = many_keys(200);
  ASSERT_TRUE(split_canonical(wide, members));
  EXPECT_EQ(members.size(), 200u);
  EXPECT_EQ(members[137].key, "\"k137\"");
  EXPECT_EQ(members[137].value, "137");
}

}  // namespace
}  // namespace fennix::json
