#include "report/escaping.h"

#include "util/text.h"
#include "util/utf8_check.h"

namespace fennix::report {
namespace {

// Eight bytes at a time: skipped when they are ASCII between characters, else all fed to the
// checker; the reports are mostly markup and Latin text.
bool valid_utf8(std::string_view s) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  utf8::Checker check;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) == 0 && check.complete()) continue;
    for (size_t k = 0; k < 8; ++k) check.feed(static_cast<unsigned char>(s[i + k]));
  }
  for (; i < s.size(); ++i) check.feed(static_cast<unsigned char>(s[i]));
  return check.complete();
}

}  // namespace

std::string valid_text(std::string s) { return valid_utf8(s) ? std::move(s) : text::valid_utf8(s); }

}  // namespace fennix::report
