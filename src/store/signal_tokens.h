// The words a signal's text is searched by, shared by the full-text index (as an FTS5 tokenizer,
// search_index.h) and by matching one text in memory (signal_query.h), so that both find the
// same things. Chinese, Japanese and Korean text has no spaces and its words are mostly two
// characters, so such a run is cut into overlapping two-character pieces; other letters and
// digits form words, lower-cased, and English words lose a plural or -ing ending.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fennix::signal_tokens {

// A document gives every piece of a run plus its last character alone, at the place of the last
// piece, so that a query of one character finds every place it stands (as a prefix) and the
// places of the words after the run stay next to it; a query gives the pieces only, so that a
// two-character word is one exact piece.
enum class Mode { document, query };

struct Token {
  std::string_view text;
  size_t begin, end;  // the bytes of the text it stands for
  bool colocated;     // at the same place as the token before
};

// Called with each token; a false return stops.
using TokenFn = std::function<bool(const Token& token)>;

// The tokens of `text` in order. False when `each` stopped early.
bool each_token(std::string_view text, Mode mode, const TokenFn& each);

// Whether the code point is written without spaces between words (cut into pieces).
bool is_unspaced(char32_t c);
// Whether the code point is a letter or digit of a spaced word.
bool is_word_char(char32_t c);

// The form an English word is indexed under: "invoices", "invoice" and "invoicing" meet.
std::string stem(std::string word);

}  // namespace fennix::signal_tokens
