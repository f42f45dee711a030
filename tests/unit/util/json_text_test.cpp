#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/json_kinds.h"
#include "util/json.h"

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
  const std::string pieces[] = {"中",   "😀",    "\"",   "\\",       "\n",    "\x01",
                                "\x1f", "\x7f", "\xff", "\xe4\xb8", "\xc3(", "\xed\xa0\x80"};
  for (size_t size = 0; size <= 36; ++size) {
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

// The rule written the plain way: the parser reads an object that it writes back byte for byte,
// holding no fraction and no integer of more than 18 digits.
bool reference_canonical(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  std::string again;
  try {
    again = value.dump();
  } catch (const std::exception&) {
    return false;
  }
  constexpr uint64_t kMost = 999999999999999999ull;
  bool exact = true;
  auto walk = [&](auto& self, const Json& v) -> void {
    if (v.is_number_float()) exact = false;
    if (v.is_number_unsigned() && v.get<uint64_t>() > kMost) exact = false;
    if (v.is_number_integer() && !v.is_number_unsigned() &&
        v.get<int64_t>() < -static_cast<int64_t>(kMost))
      exact = false;
    if (v.is_structured())
      for (const Json& child : v) self(self, child);
  };
  walk(walk, value);
  return exact && again == text;
}

// Texts near the canonical form: records as the store writes them, with Chinese text that
// crosses the 64-byte blocks the reader scans at every offset, and the escapes, numbers and
// nesting the writer produces, each then cut, altered or grown by one byte at every place.
std::vector<std::string> near_canonical_texts() {
  std::vector<std::string> seeds = {
      R"({"id":"sig-1","title":"Looking for a tool","quote":"每个月花两天手工对账，愿意付费。","signal_score":42})",
      R"({"a":"tab\tnl\n\u0001\u001f\"q\\","b":-7,"c":[1,[2,{"d":"e"}],true,false,null],"e":{}})",
      R"({"":"","k":{"":0,"x":[]},"n":123456789012345678,"m":-123456789012345678})",
      R"({"emoji":"😀 ü ß","mixed":"中a文b字c","url":"https://例子.com/页"})",
  };
  for (size_t pad = 0; pad < 70; pad += 3)
    seeds.push_back("{\"p\":\"" + std::string(pad, 'x') +
                    "\",\"q\":\"汉字汉字汉字汉字汉字汉字汉字\"}");
  seeds.push_back("{\"long\":\"" + std::string(5000, 'y') + "中\\n\",\"z\":1}");  // beyond 4 KiB
  const char kBytes[] = {'"', '\\', '\x01', ' ', '\x80', '\xe4', '}', ',', ':', '0', '-', 'u', 'x'};
  std::vector<std::string> texts;
  for (const std::string& seed : seeds) {
    texts.push_back(seed);
    const size_t step = seed.size() > 400 ? 97 : 1;
    for (size_t at = 0; at < seed.size(); at += step) {
      texts.push_back(seed.substr(0, at) + seed.substr(at + 1));
      for (char b : kBytes) {
        std::string changed = seed;
        changed[at] = b;
        texts.push_back(changed);
        texts.push_back(seed.substr(0, at) + b + seed.substr(at));
      }
    }
  }
  return texts;
}

TEST(JsonTextTest, SplitCanonicalAgreesWithTheParserOnNearCanonicalTexts) {
  std::vector<RawMember> members;
  size_t canonical = 0;
  for (const std::string& text : near_canonical_texts()) {
    const bool want = reference_canonical(text);
    ASSERT_EQ(split_canonical(text, members), want) << ::testing::PrintToString(text);
    if (!want) continue;
    ++canonical;
    const Json parsed = Json::parse(text);
    ASSERT_EQ(members.size(), parsed.size()) << text;
    size_t i = 0;
    for (auto it = parsed.begin(); it != parsed.end(); ++it, ++i) {
      ASSERT_EQ(canonical_tree(members[i].key), it.key()) << text;
      const Json value = canonical_tree(members[i].value);
      ASSERT_EQ(value, *it) << text;
      ASSERT_EQ(testing::json_kinds(value), testing::json_kinds(*it)) << text;
      ASSERT_EQ(members[i].value, it->dump()) << text;
    }
  }
  EXPECT_GT(canonical, 100u);  // the alterations kept enough texts canonical to compare
}

TEST(JsonTextTest, StringTreeReadsBackWhatAppendStringWrites) {
  const std::string cases[] = {"", "plain", "中文 \"q\" \\ \n\t\x01", "broken \xff\xfe tail",
                               "cut \xe4\xb8"};
  for (const std::string& s : cases) {
    std::string written;
    append_string(written, s);
    const Json tree = string_tree(s);
    EXPECT_EQ(tree, Json::parse(written)) << ::testing::PrintToString(s);
    EXPECT_TRUE(tree.is_string());
  }
}

// The reader recursed once per level with no bound: a stored row 200 000 levels deep overflowed
// the stack. It refuses what json::parse refuses, at the same depth.
TEST(JsonTextTest, SplitCanonicalRefusesWhatNestsBeyondTheParsersBound) {
  auto nested = [](size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  std::vector<RawMember> members;
  EXPECT_TRUE(split_canonical(nested(kMaxDepth), members));
  EXPECT_TRUE(parse(nested(kMaxDepth)).has_value());
  for (size_t depth : {kMaxDepth + 1, size_t{200000}}) {
    EXPECT_FALSE(split_canonical(nested(depth), members)) << depth;
    EXPECT_FALSE(parse(nested(depth)).has_value()) << depth;
  }
}

}  // namespace
}  // namespace fennix::json
