/*
 * Turns typed search text into a query and applies it in two ways: as an FTS5 expression, and
 * directly to texts held in memory. The text is cut into lexemes and each lexeme into tokens; the
 * resulting terms form groups that must all match, one matching term being enough per group, plus
 * a list of excluded terms. Searched texts are tokenized in document mode and typed words in query
 * mode, and terms are then compared token by token. The same comparison yields the ranges of a
 * text that the query matched.
 */
#include "store/signal_query.h"

#include <algorithm>

#include "store/signal_tokens.h"
#include "util/text.h"

namespace fennix::signal_query {

// The tokens of one field as the index holds them, each with its place.
struct FieldTokens {
  std::vector<std::string> tokens;
  // Parallel to `tokens`, as is `ranges`: one index addresses all three.
  std::vector<size_t> places;
  std::vector<std::pair<size_t, size_t>> ranges;
  explicit FieldTokens(std::string_view text) {
    signal_tokens::each_token(
        text, signal_tokens::Mode::document, [&](const signal_tokens::Token& t) {
          // A colocated token shares the place of the one before it: a, b colocated with a, then c
          // get places 0, 0, 1.
          places.push_back(places.empty() ? 0 : places.back() + (t.colocated ? 0 : 1));
          tokens.emplace_back(t.text);
          ranges.emplace_back(t.begin, t.end);
          return true;
        });
  }
  // The token at `place` with the text, searched from token `from` on; npos for none.
  size_t find(size_t place, std::string_view text, size_t from) const {
    // Places never decrease, so the scan can stop at the first token beyond `place`.
    for (size_t i = from; i < tokens.size() && places[i] <= place; ++i)
      if (places[i] == place && tokens[i] == text) return i;
    return std::string::npos;
  }
  // When the term starts at token `at`, the index of its last token; npos for no match.
  size_t match_at(const Term& term, size_t at) const {
    // A prefix term has exactly one token (see term_of), so looking at the first is enough.
    if (term.prefix) return tokens[at].starts_with(term.tokens[0]) ? at : std::string::npos;
    if (tokens[at] != term.tokens[0]) return std::string::npos;
    size_t last = at;
    for (size_t i = 1; i < term.tokens.size(); ++i) {
      // Phrase tokens must stand at consecutive places, not consecutive indexes, since colocated
      // tokens lie between: for a start at place 4, the third token must be at place 6.
      last = find(places[at] + i, term.tokens[i], last + 1);
      if (last == std::string::npos) return last;
    }
    return last;
  }
  bool has(const Term& term) const {
    for (size_t at = 0; at < tokens.size(); ++at)
      if (match_at(term, at) != std::string::npos) return true;
    return false;
  }
};

namespace {

using signal_tokens::Mode;

// A piece of the typed text: a word or a quoted phrase, or the OR between two.
struct Lexeme {
  std::string text;
  bool negated = false;
  bool quoted = false;
  // Only a bare, upper-case OR joins; "or", a quoted "OR" and -OR are ordinary words.
  bool is_or() const { return !quoted && !negated && text == "OR"; }
};

constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";   // “
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";  // ”

// Sets `size` to the bytes the space takes, 3 for the ideographic one, so that the caller can step
// over it whole.
bool is_space_at(std::string_view s, size_t at, size_t& size) {
  size = 1;
  const char c = s[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return true;
  if (s.substr(at).starts_with("\xE3\x80\x80")) {  // the ideographic space
    size = 3;
    return true;
  }
  return false;
}

// The quote that opens at `at`, and the one that must close it; empty when none opens there.
std::string_view closing_quote(std::string_view s, size_t at, size_t& open_size) {
  if (s[at] == '"') {
    open_size = 1;
    return "\"";
  }
  if (s.substr(at).starts_with(kOpenQuote)) {
    open_size = kOpenQuote.size();
    return kCloseQuote;
  }
  return {};
}

// Splits the text without needing spaces around quotes: foo"bar baz" gives the word foo and the
// phrase bar baz. A dash negates only at the start of a lexeme, so the one in a-b stays part of
// the word. Returns nothing, with `error` set, when a quote is left open.
std::optional<std::vector<Lexeme>> lex(std::string_view s, std::string& error) {
  std::vector<Lexeme> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t size = 1;
    if (is_space_at(s, at, size)) {
      at += size;
      continue;
    }
    Lexeme lexeme;
    if (s[at] == '-') {
      lexeme.negated = true;
      ++at;
      if (at == s.size() || is_space_at(s, at, size)) continue;  // a lone dash says nothing
    }
    size_t open = 0;
    if (std::string_view close = closing_quote(s, at, open); !close.empty()) {
      const size_t end = s.find(close, at + open);
      if (end == std::string_view::npos) {
        error = "引号没有配对：短语要用一对双引号括起来，例如 \"手工对账\"";
        return std::nullopt;
      }
      lexeme.text = s.substr(at + open, end - at - open);
      lexeme.quoted = true;
      at = end + close.size();
    } else {
      const size_t begin = at;
      // Stepping by bytes is fine in UTF-8, because the multi-byte sequences tested for begin with
      // a lead byte and so cannot match inside another character. The first byte is neither space
      // nor opening quote here, so the loop always advances.
      while (at < s.size() && !is_space_at(s, at, size) && s[at] != '"' &&
             !s.substr(at).starts_with(kOpenQuote))
        at += 1;
      lexeme.text = s.substr(begin, at - begin);
    }
    out.push_back(std::move(lexeme));
  }
  return out;
}

std::optional<Term> term_of(const Lexeme& lexeme) {
  Term term;
  term.text = lexeme.text;
  signal_tokens::each_token(lexeme.text, Mode::query, [&](const signal_tokens::Token& token) {
    term.tokens.emplace_back(token.text);
    return true;
  });
  // Callers must drop such a lexeme: match_at reads the first token unchecked.
  if (term.tokens.empty()) return std::nullopt;
  if (term.tokens.size() == 1) {
    const std::u32string chars = text::to_u32(term.tokens[0]);
    // A lone character of this kind matches every token that starts with it, instead of only a
    // token equal to it.
    term.prefix = chars.size() == 1 && signal_tokens::is_unspaced(chars[0]);
  }
  return term;
}

// An FTS5 string: the text between double quotes, each quote inside doubled.
void append_quoted(std::string& out, std::string_view text) {
  // For example, a"b is written as "a""b".
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_term(std::string& out, const Term& term) {
  // The tokens go in as the index wrote them, so FTS5's tokenizer sees each one alone.
  std::string phrase;
  for (const std::string& token : term.tokens) {
    if (!phrase.empty()) phrase += ' ';
    phrase += token;
  }
  append_quoted(out, phrase);
  // The star must follow the closing quote; inside it would be part of the string and not a prefix
  // mark.
  if (term.prefix) out += " *";
}

void append_group(std::string& out, const std::vector<Term>& group) {
  // FTS5 binds AND tighter than OR, so without parentheses a AND b OR c would read as (a AND b) OR
  // c.
  out += '(';
  for (size_t i = 0; i < group.size(); ++i) {
    if (i) out += " OR ";
    append_term(out, group[i]);
  }
  out += ')';
}

bool any_field_has(const std::vector<FieldTokens>& fields, const Term& term) {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.has(term); });
}

}  // namespace

// Builds the groups from left to right: a OR b c -d gives the groups {a, b} and {c} with d
// excluded. On failure only `error` is set; blank text is no failure and gives an empty query.
Parsed parse(std::string_view text) {
  Parsed out;
  std::optional<std::vector<Lexeme>> lexemes = lex(text, out.error);
  if (!lexemes) return out;
  Query query;
  bool join_next = false;  // the last word was followed by OR
  for (size_t i = 0; i < lexemes->size(); ++i) {
    const Lexeme& lexeme = (*lexemes)[i];
    if (lexeme.is_or()) {
      // OR is refused at either end and after another OR, which also keeps the neighbour lookups
      // below within bounds.
      if (i == 0 || i + 1 == lexemes->size() || (*lexemes)[i - 1].is_or()) {
        out.error = "「OR」的两边都要有词，例如：发票 OR 对账";
        return out;
      }
      if ((*lexemes)[i - 1].negated || (*lexemes)[i + 1].negated) {
        out.error = "排除词（-词）不能和 OR 连用；请把排除词单独写，例如：发票 OR 对账 -退款";
        return out;
      }
      join_next = true;
      continue;
    }
    std::optional<Term> term = term_of(lexeme);
    if (!term) {
      // A word of punctuation alone matches nothing; the OR around it has nothing to join.
      join_next = false;
      continue;
    }
    if (lexeme.negated) {
      query.excluded.push_back(std::move(*term));
    } else if (join_next && !query.all.empty()) {
      query.all.back().push_back(std::move(*term));
    } else {
      query.all.push_back({std::move(*term)});
    }
    join_next = false;
  }
  // FTS5's NOT takes two operands, so exclusions alone could not be expressed.
  if (query.all.empty() && !query.excluded.empty()) {
    out.error = "只有排除词还搜不了：请至少写一个要找的词，例如：发票 -退款";
    return out;
  }
  out.query = std::move(query);
  return out;
}

// The groups {a} and {b, c} with d excluded become (("a") AND ("b" OR "c")) NOT ("d"). An empty
// query gives an empty string.
std::string to_fts5(const Query& query) {
  std::string out;
  for (size_t i = 0; i < query.all.size(); ++i) {
    if (i) out += " AND ";
    append_group(out, query.all[i]);
  }
  if (!query.excluded.empty()) {
    out = "(" + out + ") NOT ";
    append_group(out, query.excluded);
  }
  return out;
}

Document::Document(std::span<const std::string_view> texts) {
  fields_.reserve(texts.size());
  for (std::string_view t : texts) fields_.emplace_back(t);
}
// Defaulted here, where FieldTokens is a complete type, as destroying and moving the fields
// requires.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

bool matches(const Query& query, std::span<const std::string_view> texts) {
  // An empty query matches everything, so the texts are not even tokenized.
  return query.empty() || matches(query, Document(texts));
}

bool matches(const Query& query, const Document& document) {
  if (query.empty()) return true;
  const std::vector<FieldTokens>& fields = document.fields();
  // Different groups may be satisfied by different fields, but a phrase must lie within one, as
  // each field is matched on its own.
  for (const std::vector<Term>& group : query.all)
    if (std::none_of(group.begin(), group.end(),
                     [&](const Term& term) { return any_field_has(fields, term); }))
      return false;
  return std::none_of(query.excluded.begin(), query.excluded.end(),
                      [&](const Term& term) { return any_field_has(fields, term); });
}

// Excluded terms are not marked. The result is in text order, with overlapping or touching ranges
// merged.
std::vector<std::pair<size_t, size_t>> marks(const Query& query, std::string_view text) {
  const FieldTokens field(text);
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at < field.tokens.size(); ++at) {
    size_t end = 0;
    for (const std::vector<Term>& group : query.all)
      for (const Term& term : group)
        if (size_t last = field.match_at(term, at); last != std::string::npos)
          end = std::max(end, field.ranges[last].second);
    if (!end) continue;
    const size_t begin = field.ranges[at].first;
    // Comparing with the last range alone relies on tokens coming in order of their begin: 0–6
    // followed by 3–9 becomes 0–9.
    if (!out.empty() && begin <= out.back().second)
      out.back().second = std::max(out.back().second, end);
    else
      out.emplace_back(begin, end);
  }
  return out;
}

}  // namespace fennix::signal_query
