/*
 * Walks UTF-8 text and turns it into counts, cuts, trimmed or case-folded copies, and URL and HTML
 * encodings. The code-point work rests on one decoder, which moves an index forward and marks
 * broken sequences; the callers that build text write U+FFFD in their place. Several functions
 * take a shorter path for ASCII or valid input and fall back to decoding or ICU for the rest.
 * Searching, splitting and percent-coding work on plain bytes. The one shared object is a table of
 * HTML entity names, built on first use and only read afterwards.
 */
#include "util/text.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "util/utf8_check.h"

namespace fennix::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lies above U+10FFFF, so no decoded character can equal it. A U+FFFD that really stands in the
// text therefore stays distinct from a broken sequence.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at s[i] and advances i past it. An ill-formed sequence yields kInvalid
// and advances past its maximal valid prefix (at least one byte), as the Unicode standard
// recommends, so that a good character after a broken one is never swallowed.
char32_t decode(std::string_view s, size_t& i) {
  // Requires i < s.size(), as the first byte is read unchecked. The cast matters where char is
  // signed: bytes from 0x80 up would otherwise compare as negative.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    ++i;
    return kInvalid;
  }
  size_t k = i + 1;
  // Each continuation byte adds six bits. E4 B8 AD starts with cp = 0x4, becomes 0x138, then
  // 0x4E2D. Only the second byte has the narrowed range lo..hi; later ones take 0x80..0xBF.
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kInvalid;
    }
    unsigned char b = byte(k);
    unsigned char min = n == 0 ? lo : 0x80, max = n == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed: in E4 41 the index stops at 41, so the next call still
      // returns 'A'.
      i = k;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

// Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD, so the output
// stays well-formed whatever c is. U+4E2D takes the three-byte branch and gives E4 B8 AD.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Calls f(code_point, bytes) for every character, with bytes the original sequence or
// nothing for an ill-formed one. f returns false to stop.
template <typename F>
void for_each_char(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    char32_t c = decode(s, i);
    bool bad = c == kInvalid;
    // Empty bytes are the only sign of a broken sequence, because the code point passed is U+FFFD
    // in that case and also for a genuine U+FFFD.
    if (!f(bad ? kReplacement : c, bad ? std::string_view() : s.substr(from, i - from))) return;
  }
}

// Takes the bytes as for_each_char hands them over: empty means ill-formed and is written as the
// three bytes of U+FFFD.
void append_char(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out += "\xEF\xBF\xBD";
  } else {
    out += bytes;
  }
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Requires a character accepted by is_hex. Setting bit 0x20 folds upper case to lower, so 'F' and
// 'f' both give 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Numeric references to C1 controls mean the Windows-1252 characters, as browsers read them.
char32_t numeric_reference(char32_t c) {
  static constexpr std::array<char32_t, 32> kCp1252 = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Zero, surrogates and too large values are caught first. After that 0x80..0x9F indexes the 32
  // entries exactly: &#128; reads entry 0 and gives U+20AC, the euro sign.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  if (c >= 0x80 && c <= 0x9F) return kCp1252[c - 0x80];
  return c;
}

const std::unordered_map<std::string_view, char32_t>& named_references() {
  // The table is allocated once and never deleted, so it stays usable while other static objects
  // are destroyed. Its string_view keys point at string literals, which live as long as the
  // program.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, char32_t>{
        {"quot", 34},     {"amp", 38},       {"apos", 39},      {"lt", 60},       {"gt", 62},
        {"OElig", 338},   {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},  {"Yuml", 376},
        {"fnof", 402},    {"circ", 710},     {"tilde", 732},    {"Alpha", 913},   {"Beta", 914},
        {"Gamma", 915},   {"Delta", 916},    {"Epsilon", 917},  {"Zeta", 918},    {"Eta", 919},
        {"Theta", 920},   {"Iota", 921},     {"Kappa", 922},    {"Lambda", 923},  {"Mu", 924},
        {"Nu", 925},      {"Xi", 926},       {"Omicron", 927},  {"Pi", 928},      {"Rho", 929},
        {"Sigma", 931},   {"Tau", 932},      {"Upsilon", 933},  {"Phi", 934},     {"Chi", 935},
        {"Psi", 936},     {"Omega", 937},    {"alpha", 945},    {"beta", 946},    {"gamma", 947},
        {"delta", 948},   {"epsilon", 949},  {"zeta", 950},     {"eta", 951},     {"theta", 952},
        {"iota", 953},    {"kappa", 954},    {"lambda", 955},   {"mu", 956},      {"nu", 957},
        {"xi", 958},      {"omicron", 959},  {"pi", 960},       {"rho", 961},     {"sigmaf", 962},
        {"sigma", 963},   {"tau", 964},      {"upsilon", 965},  {"phi", 966},     {"chi", 967},
        {"psi", 968},     {"omega", 969},    {"thetasym", 977}, {"upsih", 978},   {"piv", 982},
        {"ensp", 8194},   {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},   {"zwj", 8205},
        {"lrm", 8206},    {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},  {"lsquo", 8216},
        {"rsquo", 8217},  {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},  {"bdquo", 8222},
        {"dagger", 8224}, {"Dagger", 8225},  {"bull", 8226},    {"hellip", 8230}, {"permil", 8240},
        {"prime", 8242},  {"Prime", 8243},   {"lsaquo", 8249},  {"rsaquo", 8250}, {"oline", 8254},
        {"frasl", 8260},  {"euro", 8364},    {"image", 8465},   {"weierp", 8472}, {"real", 8476},
        {"trade", 8482},  {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},   {"rarr", 8594},
        {"darr", 8595},   {"harr", 8596},    {"crarr", 8629},   {"lArr", 8656},   {"uArr", 8657},
        {"rArr", 8658},   {"dArr", 8659},    {"hArr", 8660},    {"forall", 8704}, {"part", 8706},
        {"exist", 8707},  {"empty", 8709},   {"nabla", 8711},   {"isin", 8712},   {"notin", 8713},
        {"ni", 8715},     {"prod", 8719},    {"sum", 8721},     {"minus", 8722},  {"lowast", 8727},
        {"radic", 8730},  {"prop", 8733},    {"infin", 8734},   {"ang", 8736},    {"and", 8743},
        {"or", 8744},     {"cap", 8745},     {"cup", 8746},     {"int", 8747},    {"there4", 8756},
        {"sim", 8764},    {"cong", 8773},    {"asymp", 8776},   {"ne", 8800},     {"equiv", 8801},
        {"le", 8804},     {"ge", 8805},      {"sub", 8834},     {"sup", 8835},    {"nsub", 8836},
        {"sube", 8838},   {"supe", 8839},    {"oplus", 8853},   {"otimes", 8855}, {"perp", 8869},
        {"sdot", 8901},   {"lceil", 8968},   {"rceil", 8969},   {"lfloor", 8970}, {"rfloor", 8971},
        {"lang", 0x27E8}, {"rang", 0x27E9},  {"loz", 9674},     {"spades", 9824}, {"clubs", 9827},
        {"hearts", 9829}, {"diams", 9830},
    };
    // The Latin-1 names, in code point order from U+00A0.
    static constexpr std::array<std::string_view, 96> kLatin1 = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
        "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
        "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
        "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
        "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
        "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
        "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
        "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
        "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
        "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
    };
    // The position in the array is the value, so a name inserted or dropped would shift all that
    // follow. "copy" is at index 9 and gives 0xA9.
    for (size_t k = 0; k < kLatin1.size(); ++k) t->emplace(kLatin1[k], 0xA0 + k);
    return t;
  }();
  return *table;
}

// Reads the reference after the '&' at s[i]; on success appends the character and returns the
// index just past the reference, otherwise returns i.
size_t unescape_at(std::string_view s, size_t i, std::string& out) {
  size_t k = i + 1;
  if (k < s.size() && s[k] == '#') {
    ++k;
    bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    size_t digits_from = k;
    char32_t value = 0;
    while (k < s.size() && (hex ? is_hex(s[k]) : std::isdigit(static_cast<unsigned char>(s[k])))) {
      // Accumulation stops once the value has passed U+10FFFF, so a long run of digits cannot wrap
      // round to a valid character. The largest value reached, 0x10FFFF * 16 + 15, still fits 32
      // bits, and numeric_reference turns it into U+FFFD. The remaining digits are still consumed.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + hex_value(s[k]);
      ++k;
    }
    // "&#" or "&#x" without digits is no reference; returning i tells html_unescape to keep the
    // '&' as text.
    if (k == digits_from) return i;
    // The semicolon is optional here, unlike for names below: "&#65 " still gives 'A' and leaves
    // the space in place.
    if (k < s.size() && s[k] == ';') ++k;
    append_utf8(out, numeric_reference(value));
    return k;
  }
  while (k < s.size() && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
  if (k == i + 1 || k >= s.size() || s[k] != ';') return i;
  const auto& table = named_references();
  // The key is the text between '&' and ';', compared with case: "Alpha" and "alpha" are different
  // entries.
  auto it = table.find(s.substr(i + 1, k - i - 1));
  if (it == table.end()) return i;
  append_utf8(out, it->second);
  return k + 1;
}

}  // namespace

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string never
  // has to grow.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = decode(s, i);
    out += c == kInvalid ? kReplacement : c;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// Well-formed sequences are copied byte for byte. The result can be longer than the input, since a
// single broken byte becomes three.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t, std::string_view bytes) {
    append_char(out, bytes);
    return true;
  });
  return out;
}

bool is_valid_utf8(std::string_view s) {
  // Eight bytes at a time: words of ASCII between characters need no check.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  utf8::Checker check;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word = 0;
    // memcpy reads the word without any alignment requirement. Byte order does not matter, as the
    // mask is the same for each byte.
    std::memcpy(&word, s.data() + i, 8);
    // An ASCII word may be skipped only when no character is open. If the previous word ended in a
    // lead byte, these bytes must reach the checker, because they break that sequence.
    if ((word & kHighBits) == 0 && check.complete()) continue;
    for (size_t k = 0; k < 8; ++k) check.feed(static_cast<unsigned char>(s[i + k]));
  }
  // The last zero to seven bytes do not fill a word and are fed singly. Text ending in the middle
  // of a character is then not complete.
  for (; i < s.size(); ++i) check.feed(static_cast<unsigned char>(s[i]));
  return check.complete();
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // Whitespace beyond ASCII lies only here (U+0085, U+00A0, U+1680, U+2000..U+205F, U+3000),
  // so CJK text is judged without asking ICU.
  if (c != 0x85 && c != 0xA0 && c != 0x1680 && (c < 0x2000 || c > 0x3000)) return false;
  // The range let through still holds characters that are not whitespace, such as U+200B and the
  // dashes, so ICU has the last word.
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// A broken sequence counts as one, just as in to_u32 and substr, so a length from here can be used
// to compute a start for substr.
size_t length(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    decode(s, i);
    ++n;
  }
  return n;
}

std::string cut(std::string_view s, size_t n) {
  // Counting lead bytes is right only for well-formed text. Otherwise substr decodes the text and
  // writes U+FFFD for broken parts.
  if (!is_valid_utf8(s)) return substr(s, 0, n);
  // Valid text is cut before the lead byte of its (n+1)-th character.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "中文" and n = 1,
    // byte 0 raises chars to 1, and byte 3 finds chars equal to n, so the first three bytes are
    // returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n)
      return std::string(s.substr(0, i));
  }
  return std::string(s);
}

std::string shorten(std::string_view s, size_t n) {
  const std::u32string u = to_u32(s);
  if (u.size() <= n) return std::string(s);
  if (n == 0) return "";
  const size_t room = n - 1;  // for the "…"
  const auto ends_sentence = [](char32_t c) {
    return std::u32string_view(U"。！？；!?;").find(c) != std::u32string_view::npos;
  };
  const auto breaks_clause = [](char32_t c) {
    return std::u32string_view(U"，、：,: \t\n").find(c) != std::u32string_view::npos;
  };
  const auto in_word = [](char32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); };
  size_t at = room;
  // Only the last third of the room is searched, so a break found there costs little text. With n
  // = 10, room is 9 and floor is 6, so k runs from 9 down to 6.
  const size_t floor = room - room / 3;
  size_t clause = 0;
  for (size_t k = room; k >= floor && k > 0; --k) {
    // k is a length, so u[k - 1] is the last character kept. A sentence end stays in the result,
    // while a clause break is left out by taking k - 1. The scan runs backwards, so the first
    // clause break noted is the latest one, and a sentence end found further left still wins over
    // it.
    if (ends_sentence(u[k - 1])) {
      at = k;
      clause = 0;
      break;
    }
    if (!clause && breaks_clause(u[k - 1])) clause = k - 1;
  }
  // A sentence end exactly at the room leaves at == room too, but it has set clause to 0, so this
  // line does not move it.
  if (at == room && clause) at = clause;
  while (at > 0 && at < u.size() && in_word(u[at - 1]) && in_word(u[at])) --at;
  if (at == 0) at = room;  // one word longer than the room: cut it after all
  while (at > 0 && (breaks_clause(u[at - 1]) || is_space(u[at - 1]))) --at;
  return to_utf8(u.substr(0, at)) + "…";
}

std::string substr(std::string_view s, size_t start, size_t n) {
  std::string out;
  size_t index = 0;
  for_each_char(s, [&](char32_t, std::string_view bytes) {
    if (index >= start) {
      // Subtracting is possible because index >= start here, and it avoids the overflow that start
      // + n could have. Returning false ends the walk, so the text after the wanted part is not
      // decoded. A start past the end gives an empty string.
      if (n != std::string::npos && index - start >= n) return false;
      append_char(out, bytes);
    }
    ++index;
    return true;
  });
  return out;
}

// ASCII bytes are judged directly; only other characters are decoded and asked of ICU.
template <typename F>
void for_each_char_fast(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      f(static_cast<char32_t>(b), s.substr(i, 1));
      ++i;
      continue;
    }
    size_t from = i;
    char32_t c = decode(s, i);
    bool bad = c == kInvalid;
    f(bad ? kReplacement : c, bad ? std::string_view() : s.substr(from, i - from));
  }
}

std::string trim(std::string_view s) {
  std::string out;
  trim(s, out);
  return out;
}

namespace {

// REQUIRES: s is ASCII.
std::string_view ascii_trimmed(std::string_view s) {
  constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  // A character that is not whitespace was found above, so the search from the end succeeds too
  // and the length is at least one.
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace

// s must not point into out, which is cleared before s is read.
void trim(std::string_view s, std::string& out) {
  out.clear();
  if (is_ascii(s)) {
    out.assign(ascii_trimmed(s));
    return;
  }
  out.reserve(s.size());
  size_t kept = 0;  // size of `out` up to its last character that is not whitespace
  for_each_char_fast(s, [&](char32_t c, std::string_view bytes) {
    if (is_space(c)) {
      // Whitespace before the first kept character is dropped. Later whitespace is written at
      // once, since it may turn out to be inside the text; the final resize removes it if nothing
      // followed. " é " holds 3 bytes before the resize and 2 after.
      if (kept > 0) append_char(out, bytes);
    } else {
      append_char(out, bytes);
      kept = out.size();
    }
  });
  out.resize(kept);
}

// The result points into s or into scratch, so both must outlive it. Passing a view of scratch as
// s would not work, as trim clears its target first.
std::string_view trimmed(std::string_view s, std::string& scratch) {
  if (is_ascii(s)) return ascii_trimmed(s);
  trim(s, scratch);
  return scratch;
}

std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Words are copied whole once their end is found; `word` is where the current one starts.
  constexpr size_t kNone = std::string_view::npos;
  size_t word = kNone;
  bool gap = false;
  auto end_word = [&](size_t at) {
    // Without an open word there is nothing to copy, so this can be called at each whitespace
    // character and once more at the end.
    if (word == kNone) return;
    out.append(s.data() + word, at - word);
    word = kNone;
  };
  size_t i = 0;
  while (i < s.size()) {
    const size_t from = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    bool space, bad = false;
    if (b < 0x80) {
      ++i;
      space = b == ' ' || (b >= '\t' && b <= '\r');
    } else {
      char32_t c = decode(s, i);
      bad = c == kInvalid;
      space = !bad && is_space(c);
    }
    if (space) {
      end_word(from);
      // end_word has to run first: it puts the word into out, and out being non-empty is what
      // tells an inner gap from leading whitespace. The space itself is written only when another
      // word starts, so "  a \t b " gives "a b".
      gap = !out.empty();
      continue;
    }
    if (word == kNone) {
      if (gap) out += ' ';
      gap = false;
      word = from;
    }
    // Copies the good bytes before the broken sequence and closes the word, so the raw broken
    // bytes never reach out. gap is false by now, so a character directly after it joins on
    // without a space.
    if (bad) {
      end_word(from);
      out += "\xEF\xBF\xBD";
    }
  }
  // Text that does not end in whitespace still has its last word open.
  end_word(s.size());
  return out;
}

// The root locale keeps the result independent of the system language; Turkish rules, for one,
// would map 'I' to a dotless i. Full mapping can change the length, so offsets into s do not carry
// over to the result.
std::string lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

char32_t lower_char(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Bytes from 0x80 up are left alone, so multi-byte characters survive intact and the length stays
// the same.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty needle is found in any text, and icontains inherits this.
bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

bool icontains(std::string_view hay, std::string_view needle) {
  return contains(lower(hay), lower(needle));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  // An empty separator would match at the same position forever, as from would not advance.
  if (sep.empty()) return {std::string(s)};
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t at = s.find(sep, from);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  // from may equal s.size() here, which substr allows: "a," ends with an empty second part.
  parts.emplace_back(s.substr(from));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would be found again at the same place without end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t at = 0;
  while (true) {
    size_t found = s.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(s.substr(at, found - at));
    out.append(to);
    // The search resumes after the match in the source, so inserted text is not searched again.
    // Replacing "a" by "aa" therefore ends, and "aba" gives "aabaa".
    at = found + from.size();
  }
  out.append(s.substr(at));
  return out;
}

std::string url_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes for each input byte is the worst case: "中" becomes "%E4%B8%AD".
  out.reserve(s.size() * 3);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool is_web_link(std::string_view url) {
  const std::string head = ascii_lower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

std::string url_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as text. A decoded byte is not looked at again,
    // so "%2B" gives '+' even with plus_as_space. The decoded bytes need not form valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string html_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    // The decoded character goes straight to out and reading goes on behind the reference, so one
    // level is undone per call: "&amp;lt;" gives "&lt;". Getting amp back means that no reference
    // was read, and stepping over the '&' keeps the loop moving.
    size_t next = unescape_at(s, amp, out);
    if (next == amp) {
      out += '&';
      next = amp + 1;
    }
    i = next;
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each source character is handled once, so the '&' of an inserted entity is not escaped again.
  // Calling this on text already escaped does escape it a second time.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // ASCII case does not change the byte count, so different sizes settle the answer, and one index
  // then serves both strings.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace fennix::text
