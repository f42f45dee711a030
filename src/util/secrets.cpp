/*
 * Builds a mask from code-point counts and suffixes, and recognises a posted one by masking the
 * stored secret again and comparing the two strings.
 */
#include "util/secrets.h"

#include "util/text.h"

namespace fennix::secrets {
namespace {

constexpr size_t kShownAbove = 12;
constexpr size_t kTail = 4;

}  // namespace

std::string mask(std::string_view secret) {
  const size_t n = text::length(secret);
  if (n == 0) return "";
  if (n > kShownAbove) return "…" + text::substr(secret, n - kTail);
  return "已填写";
}

bool is_mask_of(std::string_view posted, std::string_view stored) {
  return !posted.empty() && posted == mask(stored);
}

}  // namespace fennix::secrets
