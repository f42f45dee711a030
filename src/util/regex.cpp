#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace fennix {
namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "unknown error " + std::to_string(code)
               : std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
}

// PCRE2 refuses a null pointer even for empty text, which an empty string_view may hold.
PCRE2_SPTR text_ptr(std::string_view s) {
  return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : "");
}

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  explicit MatchData(uint32_t pairs) : data(pcre2_match_data_create(pairs, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }

  // Runs one match; a JIT stack overflow is retried by the interpreter, whose stack grows on
  // the heap, so that a long subject never loses a match to the JIT's small default stack.
  int match(std::string_view subject, size_t start, uint32_t options, MatchData& md) const {
    int rc = pcre2_match(code, text_ptr(subject), subject.size(), start, options, md.data, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, text_ptr(subject), subject.size(), start, options | PCRE2_NO_JIT,
                       md.data, nullptr);
    }
    return rc;
  }

  RegexMatch to_match(std::string_view subject, MatchData& md, int rc) const {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    RegexMatch m;
    m.start = ovector[0];
    m.end = ovector[1];
    m.groups.resize(captures + 1);
    for (uint32_t k = 0; k <= captures && static_cast<int>(k) < rc; ++k) {
      if (ovector[2 * k] == PCRE2_UNSET) continue;
      m.groups[k] =
          std::string(subject.substr(ovector[2 * k], ovector[2 * k + 1] - ovector[2 * k]));
    }
    return m;
  }
};

std::string RegexMatch::group(size_t i) const {
  return i < groups.size() && groups[i] ? *groups[i] : std::string();
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(text_ptr(pattern), pattern.size(), options, &error, &offset, nullptr);
  if (!impl_->code) {
    throw std::invalid_argument("regex: " + error_text(error) + " at offset " +
                                std::to_string(offset) + " in " + std::string(pattern));
  }
  // Without JIT support the interpreter is used, which gives the same answers.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// One match data per thread serves every pattern that fits it; a larger one gets `own`.
MatchData& match_data(const pcre2_code* code, std::optional<MatchData>& own) {
  constexpr uint32_t kSharedPairs = 32;
  thread_local MatchData shared(kSharedPairs);
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  return captures < kSharedPairs ? shared : own.emplace(code);
}

}  // namespace

bool Regex::search(std::string_view subject) const {
  std::optional<MatchData> own;
  return impl_->match(subject, 0, 0, match_data(impl_->code, own)) >= 0;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  std::optional<MatchData> own;
  MatchData& md = match_data(impl_->code, own);
  int rc = impl_->match(subject, start, 0, md);
  if (rc < 0) return std::nullopt;
  return impl_->to_match(subject, md, rc);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> all;
  MatchData md(impl_->code);
  size_t at = 0;
  bool after_empty = false;
  while (at <= subject.size()) {
    // After an empty match, first look for a non-empty one at the same place, then move on
    // by one whole character.
    uint32_t options = after_empty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    int rc = impl_->match(subject, at, options, md);
    if (rc < 0) {
      if (!after_empty || at >= subject.size()) break;
      ++at;
      while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
      after_empty = false;
      continue;
    }
    all.push_back(impl_->to_match(subject, md, rc));
    after_empty = all.back().start == all.back().end;
    at = all.back().end;
  }
  return all;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement) const {
  MatchData md(impl_->code);
  uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(impl_->code, text_ptr(subject), subject.size(), 0, options, md.data,
                              nullptr, text_ptr(replacement), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    switch (rc) {
      case PCRE2_ERROR_NOMEMORY:  // the buffer was short; length is what it needs
        out.resize(length);
        break;
      case PCRE2_ERROR_JIT_STACKLIMIT:
        options |= PCRE2_NO_JIT;
        break;
      case PCRE2_ERROR_BADREPLACEMENT:
      case PCRE2_ERROR_BADREPESCAPE:
      case PCRE2_ERROR_REPMISSINGBRACE:
      case PCRE2_ERROR_BADSUBSTITUTION:
      case PCRE2_ERROR_NOSUBSTRING:
        throw std::invalid_argument("regex: bad replacement \"" + std::string(replacement) +
                                    "\": " + error_text(rc));
      default:  // a match limit reached on hostile input: leave the text as it was
        return std::string(subject);
    }
  }
  return std::string(subject);
}

}  // namespace fennix
