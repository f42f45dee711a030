/*
 * Pins down how JSON from outside is read and written: bad input gives an empty result or the
 * caller's fallback, not an exception. Text goes through parse, which repairs broken UTF-8 and
 * enforces bounds on depth and object width, while refusal gives the reason in words for the user.
 * The field readers then take single values out of a parsed object and convert between strings and
 * numbers where that works. Files pass through the same rules, with a byte order mark skipped on
 * reading and missing folders created on writing.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fennix {
namespace {

TEST(JsonTest, WritesNonAsciiAsIsAndKeepsKeyOrder) {
  Json j;
  j["title"] = "中文需求😀";
  j["b"] = 1;
  j["a"] = 2;
  EXPECT_EQ(json::dump(j), R"({"title":"中文需求😀","b":1,"a":2})");
  auto parsed = json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::dump(*parsed), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(json::dump(Json{{"k", 1}}, 2), "{\n  \"k\": 1\n}");
}

// The literals are split after \xFF because a hex escape takes every hex digit that follows, and
// "b" is one. The bad byte becomes U+FFFD both when writing and when reading.
TEST(JsonTest, InvalidUtf8NeverThrows) {
  Json j = {{"t",
             "a\xFF"
             "b"}};
  std::string out;
  EXPECT_NO_THROW(out = json::dump(j));
  EXPECT_EQ(out, "{\"t\":\"a\uFFFDb\"}");
  auto parsed = json::parse(
      "{\"t\":\"a\xFF"
      "b\"}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["t"], "a\uFFFDb");
}

TEST(JsonTest, ParseGivesNothingForNonJson) {
  for (const char* text : {"", "{", "not json", "{\"a\":1} extra", "[1,]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json::parse(text));
  }
  // A bare value with spaces around it is a whole JSON text, so parse does not insist on an object
  // or array.
  EXPECT_EQ(*json::parse(" 42 "), 42);
}

// The fallback is returned for a missing key, for null and for a value that cannot be converted.
// Conversion goes both ways: 42 reads as "42", and "17" as 17.
TEST(JsonTest, FieldReadersNeverThrow) {
  Json obj = json::parse(R"({"s":"text","i":42,"f":1.5,"t":true,"n":null,"si":"17",
                              "sf":"2.5","bad":"abc","arr":[1],"one":"1","neg":-3})")
                 .value();
  EXPECT_EQ(json::str(obj, "s"), "text");
  EXPECT_EQ(json::str(obj, "i"), "42");
  EXPECT_EQ(json::str(obj, "f"), "1.5");
  EXPECT_EQ(json::str(obj, "t"), "true");
  EXPECT_EQ(json::str(obj, "n", "dflt"), "dflt");
  EXPECT_EQ(json::str(obj, "missing", "dflt"), "dflt");
  EXPECT_EQ(json::str(obj, "arr", "dflt"), "dflt");

  EXPECT_EQ(json::integer(obj, "i"), 42);
  // The fraction is dropped, not rounded: 1.5 gives 1.
  EXPECT_EQ(json::integer(obj, "f"), 1);
  EXPECT_EQ(json::integer(obj, "si"), 17);
  EXPECT_EQ(json::integer(obj, "neg"), -3);
  EXPECT_EQ(json::integer(obj, "bad", 7), 7);
  EXPECT_EQ(json::integer(obj, "n", 7), 7);

  EXPECT_DOUBLE_EQ(json::number(obj, "f"), 1.5);
  EXPECT_DOUBLE_EQ(json::number(obj, "sf"), 2.5);
  EXPECT_DOUBLE_EQ(json::number(obj, "bad", 0.5), 0.5);

  EXPECT_TRUE(json::boolean(obj, "t"));
  EXPECT_TRUE(json::boolean(obj, "one"));
  // A number other than zero is true, here 42. "abc" is neither true nor false, so the fallback
  // decides.
  EXPECT_TRUE(json::boolean(obj, "i"));
  EXPECT_TRUE(json::boolean(obj, "bad", true));
  EXPECT_FALSE(json::boolean(obj, "missing"));

  Json not_object = Json::array({1, 2});
  EXPECT_EQ(json::str(not_object, "s", "x"), "x");
  EXPECT_EQ(json::integer(not_object, "i", 5), 5);
}

TEST(JsonTest, FieldReadersTakeNumbersBeyondTheSignedRangeAsUnsigned) {
  // The first number is 2^64-1, the second 2^63-1. The first does not fit a signed 64-bit integer,
  // so integer() gives the fallback 7 instead of wrapping to -1, while str() keeps all its digits.
  Json obj = json::parse(R"({"big":18446744073709551615,"max":9223372036854775807})").value();
  EXPECT_EQ(json::str(obj, "big"), "18446744073709551615");
  EXPECT_EQ(json::integer(obj, "big", 7), 7);
  EXPECT_EQ(json::str(obj, "max"), "9223372036854775807");
  EXPECT_EQ(json::integer(obj, "max"), 9223372036854775807ll);
}

TEST(JsonTest, FilesWithBomAndRoundTrip) {
  testing::TempDir dir;
  auto bom = dir.write("bom.json", "\xEF\xBB\xBF{\"名\":\"值\"}");
  auto read = json::read_file(bom.string());
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["名"], "值");

  EXPECT_FALSE(json::read_file((dir.path() / "missing.json").string()));
  EXPECT_FALSE(json::read_file(dir.write("bad.json", "{oops").string()));

  // The folder "sub" does not exist yet, so write_file has to create it.
  auto target = (dir.path() / "sub" / "out.json").string();
  Json value = {{"z", "中文"}, {"a", 1}};
  ASSERT_TRUE(json::write_file(target, value));
  EXPECT_EQ(testing::read_file(target), "{\n  \"z\": \"中文\",\n  \"a\": 1\n}\n");
  // An indent of -1 writes on one line; the default above is two spaces and a final newline.
  // Writing again replaces the earlier content.
  ASSERT_TRUE(json::write_file(target, Json{{"v", 2}}, -1));
  EXPECT_EQ(json::read_file(target)->dump(), R"({"v":2})");
  // Only the target is left behind, no temporaries.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "sub")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace fennix

namespace fennix {
namespace {

// Every number from outside converts checked: out of range is no number, never undefined.
TEST(JsonTest, ToIntegerRefusesWhatDoesNotFit) {
  struct Row {
    const char* text;
    std::optional<long long> want;
  };
  // The accepted limit is 2^63-1, and one more is refused. 9.3e18 lies just above 2^63, about
  // 9.22e18, where converting the double would be undefined. Strings are refused here, although
  // json::integer reads them.
  const Row rows[] = {
      {"1", 1},
      {"-7", -7},
      {"2.9", 2},
      {"-2.9", -2},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9.3e18", std::nullopt},
      {"-9.3e18", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(json::to_integer(Json::parse(r.text)), r.want) << r.text;
}

// One bound for every parse of outside text: 64 levels read, 65 and 200 000 do not, and the
// refusal says why.
TEST(JsonTest, ParseRefusesMoreThanSixtyFourLevels) {
  // nested(2) is "[[]]": the depth is the number of brackets open at once.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).has_value());
  EXPECT_EQ(json::refusal(nested(json::kMaxDepth)), "");
  for (size_t depth : {json::kMaxDepth + 1, size_t{200000}}) {
    EXPECT_FALSE(json::parse(nested(depth)).has_value()) << depth;
    EXPECT_TRUE(json::beyond_bounds(nested(depth)));
    EXPECT_EQ(json::refusal(nested(depth)), "JSON 嵌套超过 64 层，无法读取");
  }
  // Brackets inside strings are no nesting.
  EXPECT_TRUE(json::parse("[\"" + nested(1000) + "\"]").has_value());
  EXPECT_EQ(json::refusal("{"), "不是有效的 JSON");
}

// Objects are parsed in time that grows with the square of their width, so one wider than the
// bound is refused before it is parsed (a 200 000-key model answer held the fuzzer past its
// time-out); arrays of any length are not objects.
TEST(JsonTest, ParseRefusesAnObjectWiderThanTheBound) {
  // object(2) is {"k0":0,"k1":0}. The keys are distinct, so the number of members is exactly the
  // argument.
  auto object = [](size_t members) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  EXPECT_TRUE(json::parse(object(json::kMaxObjectMembers)).has_value());
  EXPECT_FALSE(json::parse(object(json::kMaxObjectMembers + 1)).has_value());
  EXPECT_EQ(json::refusal(object(json::kMaxObjectMembers + 1)),
            "JSON 里有一个对象的字段超过 10000 个，无法读取");
  std::string long_array = "[0";
  for (int i = 1; i < 200000; ++i) long_array += ",0";
  EXPECT_TRUE(json::parse(long_array + "]").has_value());
}

}  // namespace
}  // namespace fennix
