// The fast reader of raw cluster files gives exactly the general parser's events for the text it
// takes, and leaves every other text to the parser.
#include "analysis/batch_events.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fennix::batch {
namespace {

// Writes every event down as one line.
class Recorder final : public nlohmann::json_sax<Json> {
 public:
  std::string events;

  bool null() override { return add("null"); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return add(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(std::to_string(value)); }
  // Keeps the number's source text instead of the parsed double, so both readers must hand over
  // the same characters. 18446744073709551616 arrives here because it is one past the largest
  // unsigned 64-bit value.
  bool number_float(number_float_t, const string_t& text) override { return add(text); }
  bool binary(binary_t&) override { return add("binary"); }
  bool string(string_t& value) override { return add("string " + value); }
  bool key(string_t& name) override { return add("key " + name); }
  bool start_object(std::size_t) override { return add("{"); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  // Returning false stops the parser, and sax_parse then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    add("error");
    return false;
  }

 private:
  // The result is true so that a handler can return it directly and reading goes on. The line
  // break keeps neighbouring events apart when two logs are compared.
  bool add(const std::string& event) {
    events += event;
    events += '\n';
    return true;
  }
};

TEST(PlainEvents, SameEventsAsTheParserOrLeftToIt) {
  struct Case {
    std::string text;
    bool plain;  // whether the fast reader takes it
  };
  const Case cases[] = {
      {"[]", true},
      {" { } ", true},
      {R"([[],{},[[["deep"]]]])", true},
      {R"({"a":"b","c":["d",{"e":"f"}],"a":"again"})", true},
      {"\t[\r\n\"a\" ,\n\"b\" ]\n", true},
      {R"("only text")", true},
      {"[true, false, null]", true},
      {R"(["\"\\\/\b\f\n\r\t"])", true},
      {R"(["\u00e9\u00E9\u4e2d\uD83D\uDE00\u0000"])", true},
      {"[\"中文 😀 \x7F\"]", true},
      {R"({"signals": [{"id": "x", "url": ""}], "hypotheses": [{"theme": "t"}]})", true},
      {"[1, -0, 3.25e-1, 1.5E+3, 18446744073709551615, 18446744073709551616, -9]", true},
      {R"({"a": -0.5})", true},
      {"7", true},
      // Left to the parser: everything that is not well-formed JSON.
      {"[01]", false},
      {"[1.]", false},
      {"[-]", false},
      {"[+1]", false},
      {"[1e400]", false},
      {"[1-2]", false},
      {"[.5]", false},
      {R"(["\uD83D"])", false},
      {R"(["\uD83D\u0041"])", false},
      {R"(["\uDE00"])", false},
      {R"(["\u12"])", false},
      {R"(["\x"])", false},
      {"[\"a\nb\"]", false},
      {R"(["abc)", false},
      {R"(["a",])", false},
      {R"({"a":"b",})", false},
      {R"({"a" "b"})", false},
      {R"({"a":})", false},
      {R"({a:"b"})", false},
      {"{,}", false},
      {"[,\"a\"]", false},
      {"[] x", false},
      {"[]]", false},
      {"[\"a\"", false},
      {"", false},
      {"  ", false},
      {"tru", false},
      {"nulls", false},
      {"\xEF\xBB\xBF[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Recorder parsed, plain;
    const bool parsed_ok = Json::sax_parse(c.text, &parsed);
    EXPECT_EQ(read_plain_events(c.text, plain), c.plain);
    // A refused text is not held against parsed_ok, because the two can differ: the parser skips a
    // leading UTF-8 byte order mark and accepts the last case, while the fast reader leaves it.
    // Events recorded before a refusal do not count either.
    if (c.plain) {
      EXPECT_TRUE(parsed_ok);
      EXPECT_EQ(plain.events, parsed.events);
    }
  }
}

// Random sequences of JSON pieces: the fast reader takes exactly what the parser takes, with the
// same events.
TEST(PlainEvents, RandomTextsAgreeWithTheParser) {
  // Pieces are joined with nothing between them, so tokens can merge: two 7 pieces read as the
  // number 77, while true followed by null is one bad literal.
  const std::string pieces[] = {"[",
                                "]",
                                "{",
                                "}",
                                ",",
                                ":",
                                " ",
                                "\"a\"",
                                R"("\u00e9\t")",
                                R"("\uD83D\uDE00")",
                                R"("\uD83D")",
                                "true",
                                "null",
                                "7"};
  // The standard fixes the sequence mt19937 gives for a seed, so each run builds the same texts
  // and a failure can be repeated.
  std::mt19937 random(20261017);
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Picks 1 to 10 pieces: a draw of 23 leaves the remainder 3 and gives 4.
    for (int n = 1 + static_cast<int>(random() % 10); n > 0; --n) {
      text += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(text);
    Recorder parsed, plain;
    const bool parsed_ok = Json::sax_parse(text, &parsed);
    const bool plain_ok = read_plain_events(text, plain);
    if (plain_ok) {
      ++taken;
      EXPECT_EQ(plain.events, parsed.events);
    }
    // Stricter than the table test, since refusals must agree too. That holds because no piece
    // contains a byte order mark.
    EXPECT_EQ(plain_ok, parsed_ok);
  }
  // About 2000 rounds have a single piece, and 6 of the 14 pieces are complete texts by
  // themselves, so some 857 hits are expected before longer texts add theirs.
  EXPECT_GT(taken, 500);  // the rounds reach well-formed texts often enough to mean something
}

}  // namespace
}  // namespace fennix::batch
