#include "util/json_text.h"

#include <emmintrin.h>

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

template <typename Integer>
void append_number(std::string& out, Integer n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

int lower_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A key's place in a set of 256 bits, from its size and its first and last characters; `key`
// is written with its quotes.
size_t key_slot(std::string_view key) {
  uint64_t h = key.size() * 0x10001 + static_cast<unsigned char>(key[1]) * 0x101 +
               static_cast<unsigned char>(key[key.size() - 2]);
  return (h * 0x9E3779B97F4A7C15ull) >> 56;
}

// Every quote and backslash of a text, one bit per byte, found in one pass over the whole text
// that also refuses control characters (dump writes none raw, inside strings or out) and checks
// the UTF-8 of the whole text. No quote or backslash can sit inside a multi-byte character, so a
// text of well-formed UTF-8 has well-formed strings.
class Marks {
 public:
  Marks() = default;
  Marks(const Marks&) = delete;
  Marks& operator=(const Marks&) = delete;

  // False when the text holds a control character or ill-formed UTF-8.
  bool scan(std::string_view s) {
    const size_t words = s.size() / 64 + 1;  // one more bit marks the end of the text
    if (words > kLocalWords) {
      heap_.resize(words);
      words_ = heap_.data();
    }
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(' ');
    __m128i controls = _mm_setzero_si128();
    utf8::Checker utf8;
    for (size_t w = 0; w < words; ++w) {
      const size_t n = std::min<size_t>(64, s.size() - w * 64);
      const char* block = s.data() + w * 64;
      // The last block is padded with spaces, which are neither marked nor refused.
      char padded[64];
      if (n < 64) {
        std::memset(padded, ' ', sizeof padded);
        if (n > 0) std::memcpy(padded, block, n);  // an empty text may have no bytes at all
        block = padded;
      }
      uint64_t marks = 0, high = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        const __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
        // Signed, so bytes from 0x80 up compare below the space too; their high bit sorts them
        // out.
        controls = _mm_or_si128(controls, _mm_andnot_si128(x, _mm_cmplt_epi8(x, space)));
        marks |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(marked))} << (16 * k);
        high |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(x))} << (16 * k);
      }
      words_[w] = marks;
      if (!check_utf8(block, n, high, utf8)) return false;
    }
    words_[words - 1] |= 1ull << (s.size() % 64);
    return !_mm_movemask_epi8(controls) && utf8.complete();
  }

  // The first marked position at or after `from`, or the text's size when there is none.
  // REQUIRES: from <= the text's size.
  size_t next(size_t from) const {
    size_t w = from / 64;
    uint64_t bits = words_[w] & (~0ull << (from % 64));
    while (!bits) bits = words_[++w];
    return w * 64 + static_cast<size_t>(std::countr_zero(bits));
  }

 private:
  // Feeds the checker the runs of non-ASCII bytes of a block of `n` bytes, `high` flagging
  // them; an ASCII byte while a character is still open is refused.
  static bool check_utf8(const char* block, size_t n, uint64_t high, utf8::Checker& utf8) {
    size_t checked_to = 0;
    while (high) {
      const size_t start = static_cast<size_t>(std::countr_zero(high));
      if (start != checked_to && !utf8.complete()) return false;
      const size_t end = start + static_cast<size_t>(std::countr_zero(~(high >> start)));
      for (size_t k = start; k < end; ++k) utf8.feed(static_cast<unsigned char>(block[k]));
      checked_to = end;
      high = end == 64 ? 0 : high & (~0ull << end);
    }
    return checked_to == n || utf8.complete();
  }

  static constexpr size_t kLocalWords = 64;  // texts of up to 4 KiB need no heap
  uint64_t local_[kLocalWords];
  std::vector<uint64_t> heap_;
  uint64_t* words_ = local_;
};

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view s) : s_(s) {}

  bool scan() { return marks_.scan(s_); }

  // Nesting beyond json::kMaxDepth is refused, as json::parse refuses it (and the reader
  // recurses once per level).
  bool object(std::vector<RawMember>* members) {
    Level level(depth_);
    if (depth_ > kMaxDepth) return false;
    std::vector<std::string_view> nested_keys;
    // One bit per key seen so far: a key whose bit is still clear is no repeat, so the keys
    // are compared only when two of them share a bit.
    uint64_t seen[4] = {};
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      size_t key_start = pos_;
      if (!string()) return false;
      const std::string_view key = read_since(key_start);
      const size_t slot = key_slot(key);
      const uint64_t bit = 1ull << (slot % 64);
      if (seen[slot / 64] & bit) {
        if (members) {
          for (const RawMember& m : *members)
            if (m.key == key) return false;
        } else if (std::find(nested_keys.begin(), nested_keys.end(), key) != nested_keys.end()) {
          return false;
        }
      }
      seen[slot / 64] |= bit;
      if (!members) nested_keys.push_back(key);
      if (!eat(':')) return false;
      size_t value_start = pos_;
      // Strings, the most common values, skip the dispatch.
      if (!(pos_ < s_.size() && s_[pos_] == '"' ? string() : value())) return false;
      if (members) members->push_back({key, read_since(value_start)});
    } while (eat(','));
    return eat('}');
  }

  bool at_end() const { return pos_ == s_.size(); }

 private:
  // The text read from `from` on; positions are known to lie within it.
  std::string_view read_since(size_t from) const { return {s_.data() + from, pos_ - from}; }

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
    Level level(depth_);
    if (depth_ > kMaxDepth) return false;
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

  // REQUIRES: scan() was true.
  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      pos_ = marks_.next(pos_);
      if (pos_ == s_.size()) return false;
      if (s_[pos_] == '"') {
        ++pos_;
        return true;
      }
      if (!escape()) return false;
    }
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

  struct Level {
    explicit Level(size_t& depth) : depth_(++depth) {}
    ~Level() { --depth_; }
    size_t& depth_;
  };

  std::string_view s_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  Marks marks_;
};

// Builds the tree of text the canonical reader has accepted, so it checks nothing again.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view s) : s_(s) {}

  Json value() {
    switch (s_[pos_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        pos_ += 4;
        return true;
      case 'f':
        pos_ += 5;
        return false;
      case 'n':
        pos_ += 4;
        return nullptr;
      default:
        return integer();
    }
  }

 private:
  Json object() {
    Json obj = Json::object();
    // Keys are known to be distinct, so members are appended without looking any up.
    auto& members = obj.get_ref<Json::object_t&>();
    ++pos_;
    if (s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    do {
      Json key = string();
      ++pos_;  // ':'
      members.emplace_back(std::move(key.get_ref<Json::string_t&>()), value());
    } while (s_[pos_++] == ',');
    return obj;
  }

  Json array() {
    Json arr = Json::array();
    ++pos_;
    if (s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    do {
      arr.push_back(value());
    } while (s_[pos_++] == ',');
    return arr;
  }

  Json string() {
    size_t end = pos_ + 1;
    while (s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    Json str(Json::value_t::string);
    unescape(s_.substr(pos_, end + 1 - pos_), str.get_ref<Json::string_t&>());
    pos_ = end + 1;
    return str;
  }

  // The parser reads integers without a sign as unsigned.
  Json integer() {
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    uint64_t n = 0;
    for (; pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; ++pos_)
      n = n * 10 + (s_[pos_] - '0');
    if (negative) return -static_cast<Json::number_integer_t>(n);
    return static_cast<Json::number_unsigned_t>(n);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

bool split_canonical(std::string_view text, std::vector<RawMember>& out) {
  out.clear();
  CanonicalReader reader(text);
  return reader.scan() && reader.object(&out) && reader.at_end();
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

Json canonical_tree(std::string_view value) {
  // Strings, the most common members, are whole already.
  if (value.front() != '"') return TreeBuilder(value).value();
  Json str(Json::value_t::string);
  unescape(value, str.get_ref<Json::string_t&>());
  return str;
}

Json string_tree(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string written;
  append_string(written, s);
  return *parse(written);
}

void append_string(std::string& out, std::string_view s) {
  if (!text::is_valid_utf8(s)) {
    out += dump(Json(std::string(s)));  // dump's own repair of broken bytes
    return;
  }
  append_valid_string(out, s);
}

namespace {

// The first byte at or after `from` that a JSON string must escape, or the end.
size_t next_escaped(std::string_view s, size_t from) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                space = _mm_set1_epi8(' ');
  size_t i = from;
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Bytes from 0x80 up are negative to the signed compare, hence the andnot.
    const __m128i marked =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_andnot_si128(x, _mm_cmplt_epi8(x, space)));
    if (const int bits = _mm_movemask_epi8(marked))
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bits)));
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace

void append_valid_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that stand for themselves are copied whole.
  size_t plain_from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    i = next_escaped(s, i);
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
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
