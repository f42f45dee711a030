#include "util/utf8_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"
#include "util/text.h"

namespace fennix::utf8 {
namespace {

// The rules written the plain way, by code point: a lead byte, its continuation bytes, then the
// shortest form, no surrogate and nothing above U+10FFFF.
bool reference_valid(std::string_view s) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool checker_valid(std::string_view s) {
  Checker check;
  for (char c : s) check.feed(static_cast<unsigned char>(c));
  return check.complete();
}

bool json_special(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return true;
  return false;
}

// The text placed before and after the bytes under test, so that they fall at every place in
// the eight-byte words the canonical reader checks at once, among ASCII and among Chinese.
struct Surround {
  std::string_view before, after;
};
constexpr Surround kSurrounds[] = {
    {"", ""}, {"abcdefg", "xy"}, {"中", "中文汉字"}, {"中文字", "abcdefgh"}};

// Every reader of UTF-8 agrees with the reference on `bytes`, alone and inside a string value
// and a key of a canonical object.
void expect_agrees(std::string_view bytes) {
  const bool want = reference_valid(bytes);
  ASSERT_EQ(checker_valid(bytes), want) << testing::PrintToString(std::string(bytes));
  ASSERT_EQ(text::is_valid_utf8(bytes), want) << testing::PrintToString(std::string(bytes));
  if (json_special(bytes)) return;
  std::vector<json::RawMember> members;
  for (const Surround& s : kSurrounds) {
    std::string text = std::string(s.before) + std::string(bytes) + std::string(s.after);
    ASSERT_EQ(json::split_canonical("{\"k\":\"" + text + "\"}", members), want)
        << testing::PrintToString(text);
    ASSERT_EQ(json::split_canonical("{\"" + text + "\":[\"" + text + "\"]}", members), want)
        << testing::PrintToString(text);
  }
}

struct Case {
  const char* bytes;
  bool valid;
};

TEST(Utf8CheckTest, NamedSequences) {
  const Case cases[] = {
      {"", true},
      {"plain ascii text", true},
      {"\xC2\x80", true},           // U+0080, the least two-byte character
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"中文需求", true},           // the common three-byte case
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"😀👍🏽", true},       // four-byte characters
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong two-byte
      {"\xE0\x9F\xBF", false},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
      {"\xED\xA0\x80", false},      // high surrogate
      {"\xED\xBF\xBF", false},      // low surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // lead byte beyond F4
      {"\xFF", false},              // never in UTF-8
      {"\x80", false},              // lone continuation byte
      {"\xE4\xB8", false},          // truncated at the end
      {"\xE4\xB8"
       "a",
       false},                      // truncated before ASCII
      {"\xF0\x9F\x98", false},      // truncated four-byte
      {"\xE4\xB8\xAD\xAD", false},  // one continuation byte too many
      {"\xE4"
       "abcdefgh"
       "\xB8\xAD",
       false},                      // a character split by a whole ASCII word
      {"中文中文中文\xE4", false},  // cut off after a run of whole words
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    expect_agrees(c.bytes);
  }
}

TEST(Utf8CheckTest, TruncationOrEscapeInsideACharacterIsRefused) {
  std::vector<json::RawMember> members;
  EXPECT_TRUE(json::split_canonical("{\"k\":\"中\\n文\"}", members));
  EXPECT_FALSE(json::split_canonical("{\"k\":\"\xE4\xB8\\n\xAD\"}", members));
  EXPECT_FALSE(json::split_canonical("{\"k\":\"\xE4\xB8\"\xAD}", members));
  EXPECT_FALSE(json::split_canonical("{\"k\":\"abc\xE4\xB8", members));
}

// Every lead byte with every second byte, and the bytes at the edges of every allowed range
// after them, agree with the reference.
TEST(Utf8CheckTest, AgreesWithReferenceOverLeadAndContinuationBytes) {
  constexpr unsigned char kEdges[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  for (unsigned lead = 0x80; lead < 0x100; ++lead) {
    for (unsigned second = 0; second < 0x100; ++second) {
      std::string seq = {static_cast<char>(lead), static_cast<char>(second)};
      expect_agrees(seq);
      for (unsigned char third : kEdges) {
        seq.resize(2);
        seq += static_cast<char>(third);
        expect_agrees(seq);
        if (lead < 0xF0) continue;
        for (unsigned char fourth : kEdges) {
          seq.resize(3);
          seq += static_cast<char>(fourth);
          expect_agrees(seq);
        }
      }
    }
  }
}

}  // namespace
}  // namespace fennix::utf8
