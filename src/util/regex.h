// PCRE2 regular expressions in UTF and UCP mode (CJK-safe, Unicode classes), JIT-compiled.
// A compiled Regex is immutable and safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennix {

struct RegexMatch {
  size_t start = 0;  // byte offsets into the subject
  size_t end = 0;
  std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
  std::string group(size_t i) const;               // empty when unset
};

class Regex {
 public:
  enum Flags : unsigned { kNone = 0, kCaseless = 1, kDotAll = 2, kMultiline = 4 };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = kCaseless);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  bool search(std::string_view subject) const;
  // The first match at or after byte offset `start` (the text before it still counts for
  // look-behind and \b).
  std::optional<RegexMatch> find(std::string_view subject, size_t start = 0) const;
  // Every match left to right; an empty match is followed by the search one character on.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Replaces every match; "$1" / "${name}" style references as PCRE2 substitute understands,
  // an unset group as empty text. Throws std::invalid_argument for a malformed replacement.
  std::string replace(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennix
