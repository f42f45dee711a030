/*
 * Splits UTF-8 text into search tokens with their byte ranges, walking it one code point at a
 * time. Letters and digits gather into a word, which is lowercased and stemmed; unspaced
 * characters gather into a run, which is cut into overlapping pairs. At most one of the two is
 * open at any moment, since starting one ends the other. A callback that returns false stops the
 * walk, and each_token() then returns false too.
 */
#include "store/signal_tokens.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "util/text.h"

namespace fennix::signal_tokens {
namespace {

// One code point of UTF-8 text at `at`; broken bytes read as U+FFFD one byte long.
char32_t decode(std::string_view s, size_t at, size_t& size) {
  const auto b = static_cast<unsigned char>(s[at]);
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) {
    size = 1;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
  char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
  for (int i = 1; i < n; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    if ((next & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so a letter standing where a continuation byte was due is
      // still read as itself.
      size = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  size = n;
  return c;
}

bool is_ascii_letters(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool ends_with(const std::string& w, std::string_view end) { return w.ends_with(end); }

// A run of unspaced characters, each as its byte range.
struct Piece {
  size_t begin, end;
};

// Needs a run of at least one character. 中文字 gives 中文 and 文字, and outside query mode also 字 alone,
// marked colocated; without it no piece would start with the last character, and a search for 字
// would miss it.
bool emit_run(std::string_view text, const std::vector<Piece>& run, Mode mode,
              const TokenFn& each) {
  auto piece = [&](size_t begin, size_t end, bool colocated) {
    return each({text.substr(begin, end - begin), begin, end, colocated});
  };
  if (run.size() == 1) return piece(run[0].begin, run[0].end, false);
  for (size_t i = 0; i + 1 < run.size(); ++i)
    if (!piece(run[i].begin, run[i + 1].end, false)) return false;
  return mode == Mode::query || piece(run.back().begin, run.back().end, true);
}

}  // namespace

bool is_unspaced(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0x20000 && c <= 0x3134F);  // CJK extensions B to G
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

// Expects lowercase; words under four letters or with anything but a-z come back unchanged. The
// first suffix rule that fits is the only one applied, then a silent e may go: "invoices" becomes
// "invoice", then "invoic".
std::string stem(std::string w) {
  if (!is_ascii_letters(w) || w.size() < 4) return w;
  if (ends_with(w, "ies") && w.size() > 4) {
    // "companies" becomes "company", while "ties" is too short for this and loses only its s.
    w.replace(w.size() - 3, 3, "y");
  } else if (ends_with(w, "sses") || ends_with(w, "xes") || ends_with(w, "ches") ||
             ends_with(w, "shes") || ends_with(w, "zes")) {
    w.resize(w.size() - 2);
  } else if (ends_with(w, "s") && !ends_with(w, "ss") && !ends_with(w, "us") &&
             !ends_with(w, "is")) {
    w.pop_back();
  } else if (ends_with(w, "ing") && w.size() >= 6) {
    w.resize(w.size() - 3);
    // running -> run, but billing and staffing keep their double letter.
    const char last = w.back();
    if (w.size() >= 3 && last == w[w.size() - 2] &&
        std::string_view("lsfz").find(last) == std::string_view::npos)
      w.pop_back();
  }
  // "invoice" and "invoic(ing)" meet without the silent e.
  if (w.size() > 3 && w.back() == 'e' && !ends_with(w, "ee")) w.pop_back();
  return w;
}

bool each_token(std::string_view text, Mode mode, const TokenFn& each) {
  std::vector<Piece> run;
  size_t word_begin = std::string_view::npos;
  auto end_word = [&](size_t at) {
    if (word_begin == std::string_view::npos) return true;
    const size_t begin = std::exchange(word_begin, std::string_view::npos);
    // The token is the stem, but its range covers the word as written: "Billing" at 0 gives "bill"
    // with the range 0 to 7.
    const std::string word = stem(text::lower(text.substr(begin, at - begin)));
    return each({word, begin, at, false});
  };
  auto end_run = [&] {
    if (run.empty()) return true;
    const bool go_on = emit_run(text, run, mode, each);
    run.clear();
    return go_on;
  };
  for (size_t at = 0; at < text.size();) {
    size_t size = 1;
    const char32_t c = decode(text, at, size);
    // Tested before is_word_char(), which also accepts these characters and would join a whole
    // Chinese sentence into one word.
    if (is_unspaced(c)) {
      if (!end_word(at)) return false;
      run.push_back({at, at + size});
    } else if (is_word_char(c)) {
      if (!end_run()) return false;
      if (word_begin == std::string_view::npos) word_begin = at;
    } else if (!end_word(at) || !end_run()) {
      return false;
    }
    at += size;
  }
  // Text that ends inside a word or run has no separator to close it, so the last token is given
  // out here.
  return end_word(text.size()) && end_run();
}

}  // namespace fennix::signal_tokens
