// The search language of the signal library: words are ANDed, `OR` between two words takes
// either, `-word` leaves out what holds it, and "a phrase" (straight or Chinese quotes) must
// stand as written. Chinese words match inside text, other words as whole words, without regard
// to case (signal_tokens.h). A parsed Query is matched against one text in memory, or compiled
// to an FTS5 MATCH expression for the index; what the user typed only ever reaches FTS5 as
// quoted strings, never as its syntax.
// Values only; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennix::signal_query {

// One word or phrase, with the tokens it is matched by.
struct Term {
  std::string text;  // as typed, without quotes or the leading -
  std::vector<std::string> tokens;
  bool prefix = false;  // one Chinese character: matched where any piece starts with it
};

struct Query {
  std::vector<std::vector<Term>> all;  // every group must match; a group matches by any term
  std::vector<Term> excluded;          // none may match
  bool empty() const { return all.empty(); }
};

// A query, or the Chinese message that says what is wrong with the text and how to write it.
struct Parsed {
  std::optional<Query> query;
  std::string error;
};

// Words that hold no letter or digit are dropped; text without any word is the empty query.
Parsed parse(std::string_view text);

// The FTS5 expression of a non-empty query.
// REQUIRES: !query.empty()
std::string to_fts5(const Query& query);

struct FieldTokens;

// The fields of one record split into the tokens the index holds, so that several queries are
// matched against them without splitting them again.
class Document {
 public:
  explicit Document(std::span<const std::string_view> fields);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  const std::vector<FieldTokens>& fields() const { return fields_; }

 private:
  std::vector<FieldTokens> fields_;
};

// Whether the fields (a phrase must stand inside one field) match the query as the index
// would; the empty query matches everything.
bool matches(const Query& query, std::span<const std::string_view> fields);
bool matches(const Query& query, const Document& document);

// The byte ranges of `text` where the query's words match, in order and not overlapping.
std::vector<std::pair<size_t, size_t>> marks(const Query& query, std::string_view text);

}  // namespace fennix::signal_query
