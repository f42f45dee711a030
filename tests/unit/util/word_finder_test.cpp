/*
 * Checks that WordFinder reports the index of each listed word found inside a text, with overlaps,
 * ASCII case and shared beginnings covered.
 */
#include "util/word_finder.h"

#include <gtest/gtest.h>

#include <set>

namespace fennix {
namespace {

// A set drops order and repeats, so tests see which words were found, not how often.
std::set<size_t> found(const WordFinder& finder, std::string_view text) {
  std::set<size_t> out;
  finder.each(text, [&](size_t i) { out.insert(i); });
  return out;
}

TEST(WordFinder, ReportsEveryWordInsideTheTextWhateverItsAsciiCase) {
  // Words that share starts, end inside one another and run across a failed match.
  WordFinder finder({"ai", "email", "mail", "he", "she", "hers", "自动对账", "对账", "", "ai"});
  struct Case {
    std::string_view text;
    std::set<size_t> words;
  };
  // The empty word at 8 is not expected anywhere, and the repeated "ai" is reported as 0, not 9.
  const Case cases[] = {
      {"send an EMAIL", {0, 1, 2}},  // "ai" inside email, "mail" ending with it
      {"ushers", {3, 4, 5}},
      {"每天手动自动对账", {6, 7}},
      {"手动对帐", {}},
      {"", {}},
      {"a i", {}},
      {"maiL", {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(found(finder, c.text), c.words);
  }
}

TEST(WordFinder, ManyWordsAfterOneLeadByteAreAllFound) {
  std::vector<std::string> words;
  std::u8string ideographs = u8"一二三四五六七八九十百千万亿兆京";
  std::string all(ideographs.begin(), ideographs.end());
  // Each ideograph is three bytes in UTF-8, so substr takes one whole character per step.
  for (size_t i = 0; i + 3 <= all.size(); i += 3) words.push_back(all.substr(i, 3) + "号");
  WordFinder finder(words);
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(found(finder, "第" + words[i]), (std::set<size_t>{i}));
}

}  // namespace
}  // namespace fennix
