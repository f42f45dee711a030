#include "util/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "util/text.h"
#include "util/utf8_check.h"

namespace fennix::json {
namespace {

// The one-letter escapes json::dump writes; every other control character is \u00xx.
char short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// A byte that ends a run of plain text inside a string.
bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <typename Integer>
void append_number(std::string& out, Integer n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// Whether some byte of the eight at `p` may need an escape (a control character, a quote or a
// backslash), and whether some is not ASCII. A byte's escape test can be set wrongly only above
// a byte that truly needs one.
bool may_need_escape(const char* p, bool& high) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  high = (word & kHigh) != 0;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (word - ' ' * kOnes) & ~word & kHigh;
  return (below_space | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes))) != 0;
}

// True when `s` is well-formed UTF-8 with no byte that needs an escape, so that it is written
// as it is. Eight bytes are tested at a time (the last eight once more for the tail), and words
// of ASCII need no UTF-8 check.
bool plain_string(std::string_view s) {
  utf8::Checker utf8;
  auto check_word = [&](size_t at, size_t feed_from) {
    bool high;
    if (may_need_escape(s.data() + at, high)) return false;
    if (high || !utf8.complete())
      for (size_t k = feed_from; k < at + 8; ++k) utf8.feed(static_cast<unsigned char>(s[k]));
    return true;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (!check_word(i, i)) return false;
  if (i < s.size() && s.size() >= 8) return check_word(s.size() - 8, i) && utf8.complete();
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    utf8.feed(c);
  }
  return utf8.complete();
}

int lower_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A key's bit in a one-word set, from its size and its first and last characters; `key` is
// written with its quotes.
uint64_t key_bit(std::string_view key) {
  uint64_t h = key.size() * 0x10001 + static_cast<unsigned char>(key[1]) * 0x101 +
               static_cast<unsigned char>(key[key.size() - 2]);
  return 1ull << ((h * 0x9E3779B97F4A7C15ull) >> 58);
}

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view s) : s_(s) {}

  bool object(std::vector<RawMember>* members) {
    std::vector<std::string_view> nested_keys;
    // One bit per key seen so far: a key whose bit is still clear is no repeat, so the keys
    // are compared only when two of them share a bit.
    uint64_t seen = 0;
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      size_t key_start = pos_;
      if (!string()) return false;
      std::string_view key = s_.substr(key_start, pos_ - key_start);
      const uint64_t bit = key_bit(key);
      if (seen & bit) {
        if (members) {
          for (const RawMember& m : *members)
            if (m.key == key) return false;
        } else if (std::find(nested_keys.begin(), nested_keys.end(), key) != nested_keys.end()) {
          return false;
        }
      }
      seen |= bit;
      if (!members) nested_keys.push_back(key);
      if (!eat(':')) return false;
      size_t value_start = pos_;
      if (!value()) return false;
      if (members) members->push_back({key, s_.substr(value_start, pos_ - value_start)});
    } while (eat(','));
    return eat('}');
  }

  bool at_end() const { return pos_ == s_.size(); }

 private:
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value() {
    if (pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '{':
        return object(nullptr);
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return integer();
    }
  }

  bool array() {
    eat('[');
    if (eat(']')) return true;
    do {
      if (!value()) return false;
    } while (eat(','));
    return eat(']');
  }

  // Integers as dump writes them: no "-0", no leading zero, few enough digits to stay exact.
  bool integer() {
    size_t start = pos_;
    bool negative = eat('-');
    size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    size_t n = pos_ - digits;
    if (n == 0 || n > 18 || (n > 1 && s_[digits] == '0')) return false;
    if (negative && n == 1 && s_[digits] == '0') return false;
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
    return pos_ > start;
  }

  bool string() {
    if (!eat('"')) return false;
    utf8::Checker utf8;
    while (pos_ < s_.size()) {
      check_to_special(utf8);
      // A quote or an escape inside a multi-byte character is as broken as one cut off.
      if (pos_ == s_.size() || !utf8.complete()) return false;
      if (s_[pos_] == '"') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != '\\' || !escape()) return false;
    }
    return false;
  }

  // Checks the text up to the next quote, backslash or control character, eight bytes at a
  // time; bytes of ASCII alone need no UTF-8 check while no character is left open.
  void check_to_special(utf8::Checker& utf8) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // The high bit of each byte below n; a byte above a flagged one may be flagged wrongly, so
    // only the lowest flag is exact.
    auto bytes_below = [](uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHigh; };
    auto bytes_equal = [&](uint64_t w, uint8_t b) { return bytes_below(w ^ (kOnes * b), 1); };
    while (pos_ + 8 <= s_.size()) {
      uint64_t w;
      std::memcpy(&w, s_.data() + pos_, 8);
      const uint64_t specials = bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\');
      // The bits of the bytes before the first special one, and how many those bytes are.
      const uint64_t before = specials ? (specials & -specials) - 1 : ~0ull;
      const size_t n = specials ? static_cast<size_t>(std::countr_zero(specials)) / 8 : 8;
      if ((w & before & kHigh) || !utf8.complete())
        for (size_t k = 0; k < n; ++k) utf8.feed(static_cast<unsigned char>(s_[pos_ + k]));
      pos_ += n;
      if (specials) return;
    }
    while (pos_ < s_.size() && !special(static_cast<unsigned char>(s_[pos_])))
      utf8.feed(static_cast<unsigned char>(s_[pos_++]));
  }

  // Only the escapes dump writes: the short ones, and \u00xx (lower-case hex) for the other
  // control characters.
  bool escape() {
    if (pos_ + 1 >= s_.size()) return false;
    char e = s_[pos_ + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      pos_ += 2;
      return true;
    }
    if (e != 'u' || pos_ + 6 > s_.size() || s_[pos_ + 2] != '0' || s_[pos_ + 3] != '0')
      return false;
    int hi = lower_hex(s_[pos_ + 4]), lo = lower_hex(s_[pos_ + 5]);
    if (hi < 0 || lo < 0) return false;
    unsigned char c = static_cast<unsigned char>(hi * 16 + lo);
    if (c >= 0x20 || short_escape(c)) return false;
    pos_ += 6;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

bool split_canonical(std::string_view text, std::vector<RawMember>& out) {
  out.clear();
  CanonicalReader reader(text);
  return reader.object(&out) && reader.at_end();
}

bool unescape(std::string_view value, std::string& out) {
  out.clear();
  if (value.size() < 2 || value.front() != '"') return false;
  std::string_view body = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    size_t escape = body.find('\\', i);
    out.append(body.substr(i, escape == body.npos ? body.npos : escape - i));
    if (escape == body.npos) break;
    i = escape;
    char e = body[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        out += static_cast<char>(lower_hex(body[i + 3]) * 16 + lower_hex(body[i + 4]));
        i += 4;
        break;
      default:
        out += e;
    }
  }
  return true;
}

void append_string(std::string& out, std::string_view s) {
  if (plain_string(s)) {
    const size_t at = out.size();
    out.append(s.size() + 2, '"');
    std::memcpy(out.data() + at + 1, s.data(), s.size());
    return;
  }
  if (!text::is_valid_utf8(s)) {
    out += dump(Json(std::string(s)));  // dump's own repair of broken bytes
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that stand for themselves are copied whole.
  size_t plain_from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    if (char e = short_escape(c)) {
      out += '\\';
      out += e;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(s.data() + plain_from, s.size() - plain_from);
  out += '"';
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
      append_number(out, value.get<long long>());
      return;
    case Json::value_t::number_unsigned:
      append_number(out, value.get<unsigned long long>());
      return;
    default:  // floats and the rarer kinds in dump's own form
      out += dump(value);
  }
}

std::string dump_with(const Json& obj, std::string_view key, std::string_view raw) {
  std::string out = "{";
  out.reserve(raw.size() + (1 << 16));  // the raw text is usually the bulk of the answer
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (out.size() > 1) out += ',';
    append_string(out, it.key());
    out += ':';
    if (it.key() == key)
      out += raw;
    else
      out += dump(*it);
  }
  out += '}';
  return out;
}

}  // namespace fennix::json
