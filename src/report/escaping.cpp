/*
 * Checks first, so text already valid is moved, not rebuilt.
 */
#include "report/escaping.h"

#include "util/text.h"

namespace fennix::report {
std::string valid_text(std::string s) {
  return text::is_valid_utf8(s) ? std::move(s) : text::valid_utf8(s);
}

}  // namespace fennix::report
