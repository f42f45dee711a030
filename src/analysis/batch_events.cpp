#include "analysis/batch_events.h"

#include <cstring>
#include <string>
#include <vector>

namespace fennix::batch {
namespace {

constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

// Passes the one number of a text on to the reader's handler, so that every number reads exactly
// as the parser reads it in place; anything else in that text stops it.
class NumberRelay final : public nlohmann::json_sax<Json> {
 public:
  explicit NumberRelay(nlohmann::json_sax<Json>& to) : to_(to) {}

  bool number_integer(number_integer_t value) override { return to_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return to_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    return to_.number_float(value, text);
  }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool string(string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  nlohmann::json_sax<Json>& to_;
};

class PlainReader {
 public:
  PlainReader(std::string_view text, nlohmann::json_sax<Json>& sax)
      : at_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  bool read() {
    while (true) {
      skip_space();
      if (!value()) return false;
      if (opened_) {
        opened_ = false;  // a container's first member comes next
        continue;
      }
      // After a value: close what ends here, then go on after a comma or stop at the end.
      while (true) {
        skip_space();
        if (objects_.empty()) return at_ == end_;
        if (at_ == end_) return false;
        const bool object = objects_.back();
        if (*at_ == (object ? '}' : ']')) {
          ++at_;
          objects_.pop_back();
          if (!(object ? sax_.end_object() : sax_.end_array())) return false;
          continue;
        }
        if (*at_ != ',') return false;
        ++at_;
        if (object && !key()) return false;
        break;
      }
    }
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool next_is(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // A scalar, or the opening of a container with its first key; an empty container whole.
  bool value() {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        ++at_;
        if (!sax_.start_object(kUnknownSize)) return false;
        if (next_is('}')) return sax_.end_object();
        objects_.push_back(true);
        opened_ = true;
        return key();
      case '[':
        ++at_;
        if (!sax_.start_array(kUnknownSize)) return false;
        if (next_is(']')) return sax_.end_array();
        objects_.push_back(false);
        opened_ = true;
        return true;
      case '"':
        return string() && sax_.string(text_);
      case 't':
        return literal("true") && sax_.boolean(true);
      case 'f':
        return literal("false") && sax_.boolean(false);
      case 'n':
        return literal("null") && sax_.null();
      default:
        return number();
    }
  }

  // The characters a number may hold; in well-formed text none of them follows one.
  static bool in_number(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  bool number() {
    const char* from = at_;
    while (at_ != end_ && in_number(*at_)) ++at_;
    if (at_ == from) return false;
    NumberRelay relay(sax_);
    return Json::sax_parse(std::string_view(from, static_cast<size_t>(at_ - from)), &relay);
  }

  // A member's key and its colon.
  bool key() {
    skip_space();
    if (at_ == end_ || *at_ != '"' || !string() || !sax_.key(text_)) return false;
    return next_is(':');
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits of a \u escape, the "\u" already read.
  bool hex4(char32_t& value) {
    if (end_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(*at_++);
      if (digit < 0) return false;
      value = value << 4 | static_cast<char32_t>(digit);
    }
    return true;
  }

  // A \u escape, with its low half when it is the high half of a surrogate pair.
  bool code_point(char32_t& c) {
    if (!hex4(c)) return false;
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c < 0xD800 || c > 0xDBFF) return true;
    char32_t low;
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  void append_utf8(char32_t c) {
    if (c < 0x80) {
      text_ += static_cast<char>(c);
    } else if (c < 0x800) {
      text_ += static_cast<char>(0xC0 | (c >> 6));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text_ += static_cast<char>(0xE0 | (c >> 12));
      text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (c >> 18));
      text_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // A string at its opening quote, unescaped into text_.
  bool string() {
    ++at_;
    text_.clear();
    while (true) {
      const char* plain = at_;
      while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20)
        ++at_;
      text_.append(plain, at_);
      if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x20) return false;
      if (*at_++ == '"') return true;
      if (at_ == end_) return false;
      switch (*at_++) {
        case '"':
          text_ += '"';
          break;
        case '\\':
          text_ += '\\';
          break;
        case '/':
          text_ += '/';
          break;
        case 'b':
          text_ += '\b';
          break;
        case 'f':
          text_ += '\f';
          break;
        case 'n':
          text_ += '\n';
          break;
        case 'r':
          text_ += '\r';
          break;
        case 't':
          text_ += '\t';
          break;
        case 'u': {
          char32_t c;
          if (!code_point(c)) return false;
          append_utf8(c);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* at_;
  const char* const end_;
  nlohmann::json_sax<Json>& sax_;
  std::vector<bool> objects_;  // the open containers, innermost last: whether each is an object
  bool opened_ = false;        // the last value read was the opening of a container
  std::string text_;           // the last string read
};

}  // namespace

bool read_plain_events(std::string_view text, nlohmann::json_sax<Json>& sax) {
  return PlainReader(text, sax).read();
}

}  // namespace fennix::batch
