/*
 * Turns SQL written for SQLite into PostgreSQL text by editing tokens, with no syntax tree. A
 * script is cut into statements by split, and translate lexes one statement, picks a rewriter by
 * its leading words and joins the tokens again. Rewriters change or clear token texts but add and
 * remove no tokens, so places noted earlier, as in Words, stay valid through a rewrite. Trigger
 * bodies go back through split and translate. Nothing here talks to a database: the key columns
 * that INSERT OR REPLACE needs come from the caller's callback.
 */
#include "store/pg_dialect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace fennix::pg_dialect {
namespace {

// The kind stays as lexed when a rewrite changes the text: a cleared word is still a word, and one
// replaced by a longer phrase no longer matches a keyword, so later passes leave it alone.
struct Token {
  // A comment counts as space. Punctuation is one character per token, so <= is two tokens that
  // join puts together again.
  enum Kind { word, string, ident, param, space, punct } kind;
  std::string text;
};

// Digits count, so a number is a word too, and bytes from 0x80 up keep a UTF-8 name in one token.
// The casts matter because isalnum is undefined for negative values.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Runs to the closing `quote`, a doubled one standing for itself.
size_t quoted_end(std::string_view s, size_t at, char quote) {
  // `at` is the opening quote and the result is one past the closing one. In 'a''b' the quotes at
  // 2 and 3 are passed as a pair, the one at 5 closes, and 6 is returned.
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != quote) continue;
    if (i + 1 < s.size() && s[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  // An unclosed quote takes the rest of the text.
  return s.size();
}

std::vector<Token> lex(std::string_view s) {
  std::vector<Token> out;
  size_t at = 0;
  while (at < s.size()) {
    const char c = s[at];
    size_t end = at + 1;
    Token::Kind kind = Token::punct;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (end < s.size() && std::isspace(static_cast<unsigned char>(s[end]))) ++end;
      kind = Token::space;
    } else if (c == '-' && s.substr(at, 2) == "--") {
      // The newline is left for the next space token. Without one, find gives npos and min cuts it
      // to the end of the text.
      end = std::min(s.find('\n', at), s.size());
      kind = Token::space;
    } else if (c == '/' && s.substr(at, 2) == "/*") {
      const size_t close = s.find("*/", at + 2);
      end = close == std::string_view::npos ? s.size() : close + 2;
      kind = Token::space;
    } else if (c == '\'') {
      end = quoted_end(s, at, '\'');
      kind = Token::string;
    } else if (c == '"' || c == '`') {
      end = quoted_end(s, at, c);
      kind = Token::ident;
    } else if (c == '?') {
      while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
      kind = Token::param;
    } else if (word_char(c)) {
      while (end < s.size() && word_char(s[end])) ++end;
      kind = Token::word;
    }
    std::string text(s.substr(at, end - at));
    // SQLite also accepts names in backticks; PostgreSQL wants double quotes.
    if (c == '`') text = '"' + text.substr(1, text.size() - 2) + '"';
    out.push_back({kind, std::move(text)});
    at = end;
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// `keyword` must be in upper case. A quoted name is an ident, so a column written "end" is not
// taken for the keyword.
bool is(const Token& t, std::string_view keyword) {
  return t.kind == Token::word && upper(t.text) == keyword;
}

std::string join(const std::vector<Token>& tokens, size_t from = 0, size_t to = std::string::npos) {
  std::string out;
  for (size_t i = from; i < std::min(to, tokens.size()); ++i) out += tokens[i].text;
  return out;
}

// The statement's tokens without spaces and comments, with their places.
struct Words {
  // Holds a reference, so the vector must outlive this object. Later edits of the texts show
  // through it, and a word cleared afterwards keeps its place.
  explicit Words(const std::vector<Token>& tokens) : tokens_(tokens) {
    for (size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i].kind != Token::space) at.push_back(i);
  }
  // False past the end, so callers may probe words a short statement lacks; operator[] makes no
  // such check.
  bool is(size_t i, std::string_view keyword) const {
    return i < at.size() && pg_dialect::is(tokens_[at[i]], keyword);
  }
  const Token& operator[](size_t i) const { return tokens_[at[i]]; }
  size_t size() const { return at.size(); }
  // at[i] is the place in the token vector of the i-th word, which joins and edits need.
  std::vector<size_t> at;

 private:
  const std::vector<Token>& tokens_;
};

// Semicolons go as well as spaces, so a statement loses its terminator and a stray ; becomes
// empty.
std::string trim(std::string_view s) {
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) || s.front() == ';'))
    s.remove_prefix(1);
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';'))
    s.remove_suffix(1);
  return std::string(s);
}

// The pieces of a parenthesised list at its top level: [open + 1, close) split at commas.
std::vector<std::pair<size_t, size_t>> list_items(const std::vector<Token>& tokens, size_t open,
                                                  size_t& close) {
  // `open` must be the place of the opening parenthesis, which brings the depth to 1. In (a
  // INTEGER, CHECK (a IN (1, 2))) the first comma splits at depth 1 and the second, at depth 3,
  // does not, giving two items.
  std::vector<std::pair<size_t, size_t>> items;
  int depth = 0;
  size_t begin = open + 1;
  for (size_t i = open; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (tokens[i].kind != Token::punct) continue;
    if (t == "(") {
      ++depth;
    } else if (t == ")") {
      if (--depth == 0) {
        items.emplace_back(begin, i);
        close = i;
        return items;
      }
    } else if (t == "," && depth == 1) {
      items.emplace_back(begin, i);
      begin = i + 1;
    }
  }
  // The list never closed: `close` is set past the last token, which create_table tests before it
  // writes there.
  close = tokens.size();
  return items;
}

// For id INTEGER PRIMARY KEY this gives ID, INTEGER, PRIMARY, KEY, so create_table can test a
// column definition by position.
std::vector<std::string> item_words(const std::vector<Token>& tokens,
                                    std::pair<size_t, size_t> item) {
  std::vector<std::string> out;
  for (size_t i = item.first; i < item.second; ++i)
    if (tokens[i].kind == Token::word || tokens[i].kind == Token::ident)
      out.push_back(upper(tokens[i].text));
  return out;
}

std::string unquoted(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"') return name.substr(1, name.size() - 2);
  return name;
}

// The next token after `i` that is not space.
size_t next_word(const std::vector<Token>& tokens, size_t i) {
  // Gives tokens.size() when nothing follows, so callers check the result before using it.
  while (++i < tokens.size() && tokens[i].kind == Token::space) {
  }
  return i;
}

// Text columns compare and sort byte by byte, as SQLite's do, whatever the database's locale.
void binary_text(std::vector<Token>& tokens, size_t begin, size_t end) {
  // A collation the statement names itself wins, and the range is then left as it is.
  bool collated = false;
  for (size_t i = begin; i < end; ++i) collated |= is(tokens[i], "COLLATE");
  if (collated) return;
  for (size_t i = begin; i < end; ++i)
    if (is(tokens[i], "TEXT")) {
      tokens[i].text += " COLLATE \"C\"";
      return;
    }
}

// A subquery in FROM needs a name in PostgreSQL (before 16); SQLite's may go without.
void name_subqueries(std::vector<Token>& tokens) {
  // Words that may follow a subquery without being its name. Another word, AS included, or a
  // quoted name means that it has one already.
  static constexpr std::string_view kFollowers[] = {
      "WHERE", "GROUP", "ORDER", "LIMIT",  "UNION",  "EXCEPT", "INTERSECT", "JOIN", "LEFT",
      "INNER", "CROSS", "ON",    "HAVING", "OFFSET", "WINDOW", "NATURAL",   "FULL", "RIGHT"};
  auto next = [&](size_t i) { return next_word(tokens, i); };
  std::vector<std::pair<size_t, bool>> open;  // each open parenthesis: a FROM subquery?
  const Token* before = nullptr;
  int named = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind == Token::space) continue;
    if (t.kind == Token::punct && t.text == "(") {
      const size_t first = next(i);
      // Other parentheses, such as those of IN (SELECT ...), are pushed too, as false, so that
      // each closing one pops its own partner.
      const bool from = before && (is(*before, "FROM") || is(*before, "JOIN")) &&
                        first < tokens.size() && is(tokens[first], "SELECT");
      open.emplace_back(i, from);
    } else if (t.kind == Token::punct && t.text == ")" && !open.empty()) {
      const bool from = open.back().second;
      open.pop_back();
      const size_t after = next(i);
      const bool bare = after >= tokens.size() || tokens[after].kind == Token::punct ||
                        (tokens[after].kind == Token::word &&
                         std::find(std::begin(kFollowers), std::end(kFollowers),
                                   upper(tokens[after].text)) != std::end(kFollowers));
      // FROM (SELECT 1 AS n) WHERE n > 0 becomes FROM (SELECT 1 AS n) AS fennix_1 WHERE n > 0. The
      // count keeps the names of one statement apart.
      if (from && bare) t.text += " AS fennix_" + std::to_string(++named);
    }
    before = &t;
  }
}

// Word-for-word rewrites that hold in any statement: parameters, type names and operators.
void rewrite_words(std::vector<Token>& tokens) {
  name_subqueries(tokens);
  int last_param = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind == Token::param) {
      // A bare ? takes the number after the largest so far, as in SQLite: ?, ?5, ? become $1, $5,
      // $6.
      const int n = t.text.size() > 1 ? std::stoi(t.text.substr(1)) : last_param + 1;
      last_param = std::max(last_param, n);
      t.text = "$" + std::to_string(n);
      continue;
    }
    if (t.kind != Token::word) continue;
    const std::string w = upper(t.text);
    if (w == "IS") {
      // SQLite's IS compares any two values; PostgreSQL's only with NULL, TRUE and FALSE.
      size_t at = next_word(tokens, i), negation = tokens.size();
      if (at < tokens.size() && is(tokens[at], "NOT")) negation = at, at = next_word(tokens, at);
      // Already valid forms stay. Otherwise a IS b becomes a IS NOT DISTINCT FROM b, and a IS NOT
      // b becomes a IS DISTINCT FROM b, its own NOT cleared because the operator now says it.
      if (at < tokens.size() && !is(tokens[at], "NULL") && !is(tokens[at], "TRUE") &&
          !is(tokens[at], "FALSE") && !is(tokens[at], "DISTINCT")) {
        t.text = negation < tokens.size() ? "IS DISTINCT FROM" : "IS NOT DISTINCT FROM";
        if (negation < tokens.size()) tokens[negation].text.clear();
      }
      continue;
    }
    // PostgreSQL's INTEGER has 32 bits and its REAL is single precision, while SQLite stores up to
    // 64 bits and doubles. LIKE becomes ILIKE because SQLite's ignores the case of ASCII letters
    // by default. The GLOB operators are those that postgres.cpp creates with its compatibility
    // functions.
    if (w == "INTEGER")
      t.text = "BIGINT";
    else if (w == "REAL")
      t.text = "DOUBLE PRECISION";
    else if (w == "BLOB")
      t.text = "BYTEA";
    else if (w == "LIKE")
      t.text = "ILIKE";
    else if (w == "GLOB")
      t.text = "#~#";
    else if (w == "NOT" && next_word(tokens, i) < tokens.size() &&
             is(tokens[next_word(tokens, i)], "GLOB")) {
      // Both words are dealt with here, ahead of the loop: when it reaches the second one, the
      // text is no longer GLOB and stays.
      t.text.clear();
      tokens[next_word(tokens, i)].text = "#!~#";
    } else if (w == "IFNULL")
      t.text = "COALESCE";
    else if (w == "TEMP" && i + 1 < tokens.size() && tokens[i + 1].text == ".")
      t.text = "pg_temp";  // the schema of temporary tables
    else if (w == "AUTOINCREMENT")
      t.text = "";
  }
}

// `WITHOUT ROWID` is dropped; true when the statement had it.
bool drop_without_rowid(std::vector<Token>& tokens) {
  Words words(tokens);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words.is(i, "WITHOUT") && words.is(i + 1, "ROWID")) {
      tokens[words.at[i]].text.clear();
      tokens[words.at[i + 1]].text.clear();
      return true;
    }
  }
  return false;
}

// BY DEFAULT lets an insert supply its own id, as SQLite's row-id keys do.
constexpr const char* kIdentity = "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";

// CREATE TABLE: SQLite's row-id keys become identity columns, and a table without one gains a
// hidden `rowid`, which the store names when it wants a row's place.
std::string create_table(std::vector<Token>& tokens) {
  // The answer is kept because a table declared without a row id must not gain the hidden column
  // below.
  const bool without_rowid = drop_without_rowid(tokens);
  Words words(tokens);
  // Zero can mean "none found", since the first token is CREATE.
  size_t open = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].text == "(") {
      open = words.at[i];
      break;
    }
    if (words.is(i, "AS")) return join(tokens);  // CREATE TABLE ... AS SELECT
  }
  if (!open) return join(tokens);
  size_t close = 0;
  bool has_rowid = false;
  for (auto [begin, end] : list_items(tokens, open, close)) {
    const std::vector<std::string> w = item_words(tokens, {begin, end});
    if (w.empty()) continue;
    binary_text(tokens, begin, end);
    if (w[0] == "ROWID") has_rowid = true;
    // This must run before rewrite_words, which turns INTEGER into BIGINT and would hide the
    // pattern.
    if (w.size() >= 4 && w[1] == "INTEGER" && w[2] == "PRIMARY" && w[3] == "KEY") {
      has_rowid = true;
      // Replace everything from the type to KEY (and AUTOINCREMENT) by the identity.
      bool replaced = false;
      for (size_t i = begin; i < end; ++i) {
        if (tokens[i].kind != Token::word) continue;
        const std::string u = upper(tokens[i].text);
        if (u == "INTEGER" && !replaced) {
          // The identity text brings its own PRIMARY KEY, so the original words after it are
          // cleared.
          tokens[i].text = kIdentity;
          replaced = true;
        } else if (replaced && (u == "PRIMARY" || u == "KEY" || u == "AUTOINCREMENT")) {
          tokens[i].text.clear();
        }
      }
    }
  }
  // The closing parenthesis is replaced by the extra column and a new parenthesis: (a TEXT) ends
  // as (a TEXT COLLATE "C", rowid BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE).
  if (!has_rowid && !without_rowid && close < tokens.size())
    tokens[close].text = ", rowid BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE)";
  rewrite_words(tokens);
  return join(tokens);
}

// CREATE VIRTUAL TABLE ... USING fts5(...): the same text columns in a plain table.
std::string create_text_table(const std::vector<Token>& tokens) {
  Words words(tokens);
  std::string head = "CREATE TABLE ";
  // The name is the fourth word, after CREATE VIRTUAL TABLE, or three further on when IF NOT
  // EXISTS comes between.
  size_t i = 3;
  if (words.is(i, "IF")) {
    head += "IF NOT EXISTS ";
    i += 3;
  }
  head += words[i].text + " (";
  size_t open = 0;
  for (size_t j = i; j < words.size(); ++j)
    if (words[j].text == "(") {
      open = words.at[j];
      break;
    }
  size_t close = 0;
  for (auto item : list_items(tokens, open, close)) {
    const std::string text = join(tokens, item.first, item.second);
    if (text.find('=') != std::string::npos) continue;  // an option such as tokenize = '...'
    // Just the first word of an item is kept, as the column's name: body UNINDEXED becomes body
    // TEXT.
    for (size_t k = item.first; k < item.second; ++k)
      if (tokens[k].kind == Token::word || tokens[k].kind == Token::ident) {
        head += tokens[k].text + " TEXT, ";
        break;
      }
  }
  // Unlike the hidden column of create_table this one has no default, so each insert must give the
  // rowid.
  return head + "rowid BIGINT NOT NULL UNIQUE)";
}

std::string translate_body(std::string_view body, const PrimaryKey& keys) {
  std::string out;
  for (const std::string& statement : split(body)) {
    std::string said = translate(statement, keys);
    if (said.empty()) continue;
    // PL/pgSQL refuses a SELECT whose result goes nowhere; PERFORM runs it and drops the rows.
    if (upper(said.substr(0, 6)) == "SELECT") said = "PERFORM" + said.substr(6);
    out += "  " + said + ";\n";
  }
  return out;
}

// CREATE TRIGGER: a PL/pgSQL function holding the body, and a row trigger that calls it.
std::string create_trigger(const std::vector<Token>& tokens, const PrimaryKey& keys) {
  Words words(tokens);
  size_t i = 2;
  if (words.is(i, "IF")) i += 3;
  const std::string name = unquoted(words[i].text);
  size_t begin = 0, when = 0, for_each = 0;
  // Stops at BEGIN, so a WHEN or FOR inside the body is not taken for the trigger's own. Zero
  // again means absent.
  for (size_t j = i + 1; j < words.size(); ++j) {
    if (words.is(j, "BEGIN")) {
      begin = j;
      break;
    }
    if (words.is(j, "WHEN") && !when) when = j;
    if (words.is(j, "FOR") && !for_each) for_each = j;
  }
  // Searched from the back, because the body may hold the END of a CASE.
  size_t end = words.size() - 1;
  while (end > begin && !words.is(end, "END")) --end;
  // The header, such as AFTER INSERT ON t, ends at whichever clause comes next. FOR EACH ROW is
  // not copied, as the template below writes it.
  const size_t header_end = for_each ? for_each : (when ? when : begin);
  std::string header = join(tokens, words.at[i] + 1, words.at[header_end]);
  std::string condition;
  if (when) {
    // A copy, since the caller's tokens are const. The body needs no such pass: translate_body
    // rewrites it.
    std::vector<Token> expr(tokens.begin() + words.at[when] + 1, tokens.begin() + words.at[begin]);
    rewrite_words(expr);
    condition = " WHEN (" + trim(join(expr)) + ")";
  }
  const std::string body = translate_body(join(tokens, words.at[begin] + 1, words.at[end]), keys);
  // The $fennix$ quoting lets the body hold quotes unescaped. A DELETE returns OLD because NEW is
  // null there, and a null from a BEFORE trigger would cancel the deletion. The result is two
  // statements, which PQexec accepts and PQprepare does not.
  return fmt::format(
      "CREATE OR REPLACE FUNCTION {0}_fn() RETURNS trigger LANGUAGE plpgsql AS $fennix$\n"
      "BEGIN\n{1}  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;\n  RETURN NEW;\nEND $fennix$;\n"
      "CREATE OR REPLACE TRIGGER {0} {2} FOR EACH ROW{3} EXECUTE FUNCTION {0}_fn()",
      name, body, trim(header), condition);
}

// DROP TRIGGER names no table in SQLite; PostgreSQL's needs it, so it is looked up.
std::string drop_trigger(const Words& words) {
  // The name is the last word, with or without IF EXISTS. A trigger that is not there gives the
  // loop no rows, and so no error.
  const std::string name = unquoted(words[words.size() - 1].text);
  return fmt::format(
      "DO $fennix$ DECLARE r record; BEGIN FOR r IN SELECT tgrelid::regclass AS t FROM "
      "pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid WHERE t.tgname = '{0}' AND "
      "c.relnamespace = current_schema()::regnamespace LOOP EXECUTE format('DROP TRIGGER %I ON "
      "%s', '{0}', r.t); END LOOP; END $fennix$",
      name);
}

// The place an ON CONFLICT clause goes: before a top-level RETURNING, else at the end.
size_t conflict_place(const std::vector<Token>& tokens) {
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")") --depth;
    if (depth == 0 && is(tokens[i], "RETURNING")) return i;
  }
  return tokens.size();
}

// INSERT OR IGNORE / OR REPLACE / REPLACE INTO: the plain insert with its ON CONFLICT clause.
std::string insert(std::vector<Token>& tokens, const Words& words, const PrimaryKey& keys) {
  std::string conflict;
  // The place of INTO among the words: 1 after REPLACE, 3 after INSERT OR REPLACE. Clearing the
  // texts of OR and its action does not shift it.
  size_t into = 1;
  if (words.is(0, "REPLACE")) {
    tokens[words.at[0]].text = "INSERT";
    conflict = "REPLACE";
  } else if (words.is(1, "OR")) {
    conflict = upper(words[2].text);
    tokens[words.at[1]].text.clear();
    tokens[words.at[2]].text.clear();
    into = 3;
  }
  rewrite_words(tokens);
  std::string clause;
  if (conflict == "IGNORE") {
    clause = " ON CONFLICT DO NOTHING";
  } else if (conflict == "REPLACE" && words.is(into, "INTO")) {
    const std::string table = unquoted(words[into + 1].text);
    // `keys` may be an empty function. Without a key no clause is added and the statement stays a
    // plain insert.
    std::vector<std::string> key = keys ? keys(table) : std::vector<std::string>{};
    std::vector<std::string> columns;
    if (into + 2 < words.size() && words[into + 2].text == "(") {
      size_t close = 0;
      for (auto item : list_items(tokens, words.at[into + 2], close))
        columns.push_back(unquoted(trim(join(tokens, item.first, item.second))));
    }
    if (!key.empty()) {
      std::string set;
      // With key id, the columns (id, a, b) give ON CONFLICT (id) DO UPDATE SET a = EXCLUDED.a, b
      // = EXCLUDED.b, where EXCLUDED is the row that was to be inserted.
      for (const std::string& c : columns) {
        if (std::find(key.begin(), key.end(), c) != key.end()) continue;
        set += fmt::format("{}{} = EXCLUDED.{}", set.empty() ? "" : ", ", c, c);
      }
      std::string target;
      for (const std::string& k : key) target += (target.empty() ? "" : ", ") + k;
      clause =
          " ON CONFLICT (" + target + ") " + (set.empty() ? "DO NOTHING" : "DO UPDATE SET " + set);
    }
  }
  const size_t place = conflict_place(tokens);
  return trim(join(tokens, 0, place)) + clause + (place < tokens.size() ? " " : "") +
         join(tokens, place);
}

}  // namespace

std::vector<std::string> split(std::string_view script) {
  const std::vector<Token> tokens = lex(script);
  std::vector<std::string> out;
  std::string current;
  bool trigger = false;
  // `body` is above zero inside a trigger's BEGIN ... END, where semicolons do not split; `cases`
  // counts the CASEs open there.
  int body = 0, cases = 0;
  size_t words = 0;
  auto flush = [&] {
    std::string statement = trim(current);
    if (!statement.empty()) out.push_back(std::move(statement));
    current.clear();
    trigger = false;
    body = cases = 0;
    words = 0;
  };
  for (const Token& t : tokens) {
    if (t.kind == Token::word) {
      const std::string w = upper(t.text);
      // TRIGGER counts only among the first words, where CREATE TRIGGER has it, so the same word
      // deeper in a statement changes nothing.
      if (words < 6 && w == "TRIGGER") trigger = true;
      ++words;
      // Needs a trigger, so the BEGIN of a transaction still ends at its own semicolon.
      if (trigger && w == "BEGIN") ++body;
      if (body && w == "CASE") ++cases;
      // END closes an open CASE first. In BEGIN UPDATE b SET n = CASE WHEN 1 THEN 2 ELSE 3 END;
      // DELETE FROM c; END; the first END lowers `cases`, the second `body`, and only the last
      // semicolon splits.
      if (body && w == "END") {
        if (cases)
          --cases;
        else
          --body;
      }
    }
    if (t.kind == Token::punct && t.text == ";" && body == 0) {
      flush();
      continue;
    }
    current += t.text;
  }
  // The last statement may lack its semicolon.
  flush();
  return out;
}

std::string translate(std::string_view statement, const PrimaryKey& keys) {
  std::vector<Token> tokens = lex(trim(statement));
  const Words words(tokens);
  // An empty result means nothing to run: exec skips it and a cursor gives no rows. A statement
  // that is just a comment ends here too.
  if (words.size() == 0 || words.is(0, "PRAGMA")) return "";
  if (words.is(0, "BEGIN")) {
    // The advisory lock makes writers of one schema take turns from the start of the transaction,
    // and goes with its commit or rollback. These are two statements in one string, so they too
    // need PQexec.
    if (words.is(1, "IMMEDIATE") || words.is(1, "EXCLUSIVE"))
      return fmt::format("BEGIN; SELECT pg_advisory_xact_lock({}, hashtext(current_schema()))",
                         kWriterLock);
    // A deferred transaction reads one snapshot, as SQLite's does.
    return "BEGIN ISOLATION LEVEL REPEATABLE READ";
  }
  if (words.is(0, "CREATE")) {
    // The place of the word that says what is created. Kinds not handled here, such as indexes and
    // views, fall through to the general rewrite at the end.
    size_t kind = 1;
    if (words.is(1, "TEMP") || words.is(1, "TEMPORARY")) kind = 2;
    if (words.is(kind, "TABLE")) return create_table(tokens);
    if (words.is(kind, "VIRTUAL")) return create_text_table(tokens);
    if (words.is(kind, "TRIGGER")) return create_trigger(tokens, keys);
  }
  if (words.is(0, "DROP") && words.is(1, "TRIGGER")) return drop_trigger(words);
  if (words.is(0, "REPLACE") || (words.is(0, "INSERT") && words.is(1, "OR")))
    return insert(tokens, words, keys);
  // An added text column gets the same collation as those of create_table; the statement then goes
  // on to rewrite_words.
  if (words.is(0, "ALTER") && words.is(1, "TABLE")) binary_text(tokens, 0, tokens.size());
  if (words.is(0, "UPDATE") && words.is(1, "OR")) {
    tokens[words.at[1]].text.clear();
    tokens[words.at[2]].text.clear();
  }
  rewrite_words(tokens);
  return join(tokens);
}

}  // namespace fennix::pg_dialect
