/*
 * Checks the text helpers on mixed Chinese, Latin and emoji input. Lengths and positions count
 * Unicode code points, not bytes, and bytes that are not valid UTF-8 become U+FFFD before they are
 * counted, trimmed or lowered. The tables therefore include truncated and forbidden sequences
 * beside ordinary text.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace fennix::text {
namespace {

// cut is what remains of input after cutting to cut_at code points; a cut_at beyond length leaves
// the whole text.
struct LengthCase {
  const char* input;
  size_t length;
  size_t cut_at;
  const char* cut;
};

TEST(TextTest, ShortenEndsAtASentenceOrClauseAndNeverInsideAWord) {
  struct Case {
    const char* why;
    const char* text;
    size_t n;
    const char* want;
  };
  const Case cases[] = {
      {"fits: unchanged", "每月对账两天。", 7, "每月对账两天。"},
      {"after the sentence end in the last third", "每月对账要两天。想找工具来做这件事", 12,
       "每月对账要两天。…"},
      {"before the clause break, comma dropped", "每月对账要两天，想找工具来做这件事", 12,
       "每月对账要两天…"},
      {"no break near the end: hard cut between ideographs", "每月对账要两天想找工具来做这件事", 8,
       "每月对账要两天…"},
      {"never inside a Latin word", "I reconcile invoices by hand", 15, "I reconcile…"},
      {"nor inside a number", "我们每月花 12000 元", 9, "我们每月花…"},
      {"a word longer than the room is cut after all", "Supercalifragilistic", 6, "Super…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(shorten(c.text, c.n), c.want);
    EXPECT_LE(length(shorten(c.text, c.n)), c.n);
  }
}

TEST(TextTest, LengthAndCutCountCodePoints) {
  // Emoji with a modifier count as two code points, so a cut at 1 would separate them. A truncated
  // sequence gives one U+FFFD for its two bytes, but the overlong and surrogate forms give one for
  // each byte.
  const LengthCase cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"中文字符", 4, 2, "中文"},
      {"需求a工具", 5, 3, "需求a"},
      {"😀a", 2, 1, "😀"},
      {"👍🏽ok", 4, 2, "👍🏽"},  // thumbs up plus skin-tone modifier
      {"a\xFF"
       "b",
       3, 2, "a\uFFFD"},
      {"\xE4\xB8"
       "a",
       2, 1, "\uFFFD"},                              // truncated sequence, good character kept
      {"\xC0\x80", 2, 5, "\uFFFD\uFFFD"},            // overlong NUL
      {"\xED\xA0\x80", 3, 5, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"中文", 2, 10, "中文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(length(c.input), c.length);
    EXPECT_EQ(cut(c.input, c.cut_at), c.cut);
    EXPECT_EQ(to_u32(c.input).size(), c.length);
  }
}

TEST(TextTest, SubstrByCodePoints) {
  EXPECT_EQ(substr("中文字符", 1, 2), "文字");
  EXPECT_EQ(substr("中文字符", 2), "字符");
  // A start beyond the end gives an empty string, not an exception as std::string::substr would.
  EXPECT_EQ(substr("中文", 5, 1), "");
}

TEST(TextTest, Utf8RoundTripAndRepair) {
  std::string s = "Ünïcode 中文 😀";
  EXPECT_EQ(to_utf8(to_u32(s)), s);
  EXPECT_EQ(to_utf8(U'😀'), "😀");
  // A lone surrogate is no character and has no UTF-8 form, so it is written as U+FFFD.
  EXPECT_EQ(to_utf8(char32_t{0xD800}), "\uFFFD");
  EXPECT_TRUE(is_valid_utf8(s));
  EXPECT_FALSE(is_valid_utf8("ok\xF5"));
  EXPECT_EQ(valid_utf8("ok\xF5中"), "ok\uFFFD中");
  EXPECT_EQ(valid_utf8("\uFFFD"), "\uFFFD");
}

// clean() trims and also turns each inner run of spaces into one plain space; trim() leaves the
// inside as it was. U+2060 and U+180E look like spaces but lack the White_Space property, so they
// stay.
TEST(TextTest, CleanAndTrimUseEveryUnicodeSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a\tb\n\nc  ", "a b c"},
      {"\u3000标题\u3000\u3000内容\u3000", "标题 内容"},
      {"a\u00A0b", "a b"},
      {"a\u2028b\u2003c\r\n", "a b c"},
      {"\u3000 \t\n", ""},
      {"", ""},
      {"\u1680a\u205Fb\u0085", "a b"},
      {"a\u2060b\u180Ec", "a\u2060b\u180Ec"},
      // Broken bytes are repaired and count as letters.
      {"a\xFF  b", "a\uFFFD b"},
      {" \xFF\xFE\t", "\uFFFD\uFFFD"},
      {"x\xE4\xB8y", "x\uFFFDy"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(clean(input), expected);
  }
  EXPECT_EQ(trim("\u3000 x \u00A0 y\u00A0\n"), "x \u00A0 y");
  // Into a string that already holds text, which is replaced.
  const std::pair<const char*, const char*> trimmed[] = {
      {" \t a b \r\n", "a b"},
      {"\u3000 x \u00A0 y\u00A0\n", "x \u00A0 y"},
      {" \xff x ", "\uFFFD x"},
      {"\u3000 \t\n", ""},
      {"", ""},
  };
  // Declared outside the loop so that each call meets the result of the one before. An input of
  // spaces alone must leave it empty, not keep the old text.
  std::string out = "earlier text";
  for (const auto& [input, expected] : trimmed) {
    SCOPED_TRACE(input);
    trim(input, out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(trim(input), expected);
  }
  EXPECT_TRUE(is_space(0x3000));
  EXPECT_FALSE(is_space(U'中'));
  EXPECT_FALSE(is_space(0x200B));  // zero-width space is not White_Space
}

// Lowering can change the length: "İ" becomes two code points, so positions found in the lowered
// text need not fit the original.
TEST(TextTest, LowerFollowsUnicode) {
  const std::pair<const char*, const char*> cases[] = {
      {"HELLO World", "hello world"},
      {"ÄÖÜ École", "äöü école"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"},  // final sigma
      {"中文ABC需求", "中文abc需求"},
      {"İ", "i\u0307"},  // full case mapping
      {"A\xFF"
       "B",
       "a\uFFFDb"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(lower(input), expected);
  }
  EXPECT_EQ(ascii_lower("ABC Ä"), "abc Ä");
  EXPECT_TRUE(icontains("Ünïcode WORLD 中文", "ünïcode w"));
  EXPECT_FALSE(icontains("abc", "abd"));
  EXPECT_TRUE(contains("中文需求", "需求"));
}

TEST(TextTest, SplitJoinReplace) {
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // Splitting an empty text gives one empty piece, not none.
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(split("一、二、三", "、"), (std::vector<std::string>{"一", "二", "三"}));
  EXPECT_EQ(join({"a", "b", "c"}, " | "), "a | b | c");
  EXPECT_EQ(join({}, ","), "");
  // Inserted text is not searched again, or replacing "a" with "aa" would never end. An empty
  // search text changes nothing.
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(TextTest, UrlEncoding) {
  EXPECT_EQ(url_encode("中 a/b~_.-"), "%E4%B8%AD%20a%2Fb~_.-");
  EXPECT_EQ(url_decode("%E4%B8%AD%20a%2Fb"), "中 a/b");
  // Only with the second argument true does "+" mean a space, as in form data. An incomplete or
  // invalid escape stays as written.
  EXPECT_EQ(url_decode("a+b%2", true), "a b%2");
  EXPECT_EQ(url_decode("a+b%zz"), "a+b%zz");
}

// A named entity needs its semicolon, but a number does not: "&#65" gives "A". Code 150 is read as
// the Windows-1252 en dash, as browsers do, while zero and surrogates become U+FFFD.
TEST(TextTest, HtmlUnescape) {
  const std::pair<const char*, const char*> cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#123;&#x1F600;&#X41;", "{😀A"},
      {"a&nbsp;b", "a\u00A0b"},
      {"&mdash;&ndash;&hellip;&ldquo;x&rdquo;&lsquo;y&rsquo;", "—–…“x”‘y’"},
      {"&middot;&copy;&reg;&trade;&eacute;&yuml;", "·©®™éÿ"},
      {"&unknown; &amp AT&T &", "&unknown; &amp AT&T &"},
      {"&#150;&#0;&#xD800;", "–\uFFFD\uFFFD"},
      {"&#38;amp;", "&amp;"},  // one pass only
      {"&#65", "A"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(html_unescape(input), expected);
  }
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
}

}  // namespace
}  // namespace fennix::text
