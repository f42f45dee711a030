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

TEST(JsonTextTest, AppendStringWritesWhatDumpWritesAtEveryPlace) {
  // Each piece at every place of ASCII texts around the lengths the writer works in.
  const std::string pieces[] = {"中",   "😀",    "\"",       "\\",    "\n",          "\x01",
                                "\x7f", "\xff", "\xe4\xb8", "\xc3(", "\xed\xa0\x80"};
  for (size_t size = 0; size <= 20; ++size) {
    for (const std::string& piece : pieces) {
      for (size_t at = 0; at <= size; ++at) {
        std::string s = std::string(size, 'a').insert(at, piece);
        std::string out = "x";
        append_string(out, s);
        EXPECT_EQ(out, "x" + dump(Json(s))) << size << " " << at;
      }
    }
  }
}

TEST(JsonTextTest, AppendValueWritesWhatDumpWrites) {
  const Json values[] = {
      nullptr,
      true,
      -9223372036854775807ll - 1,
      18446744073709551615ull,
      0.1,
      -2.5e-300,
      1e300,
      "",
      "line\n\ttab \"q\" back\\ \x01\x1f\x7f 中文 😀",
      std::string("caf\xc3 \xff\xfe end \xe4\xb8"),
      Json::object(),
      Json::array(),
      {{"键 \"k\"", {1, -2.25, nullptr, false, "x"}}, {"empty", Json::object()}, {"b", "\xff"}},
      Json::array({Json::array({Json::array()}), Json::object({{"a", Json::array({0.5})}})}),
      Json::binary({1, 2, 3}),
  };
  for (const Json& value : values) {
    std::string out = "prefix";
    append_value(out, value);
    EXPECT_EQ(out, "prefix" + dump(value));
  }
}

}  // namespace
}  // namespace fennix::json
