/*
 * Makes and checks the six-digit codes of a shared secret. The secret text is trimmed, upper-cased
 * and decoded to key bytes, time is divided into 30-second steps, and `code_at_step` turns key and
 * step into digits for both `code` and `matching_step`. Nothing is stored here: a caller gets the
 * matching step number back.
 */
#include "site/totp.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/hash.h"
#include "util/text.h"

namespace fennix::site::totp {
namespace {

constexpr size_t kSecretBytes = 20;

std::string code_at_step(std::string_view key, long long step) {
  std::string counter(8, '\0');
  // The step is written as eight bytes, most significant first; step 258 ends in the bytes 1 and
  // 2.
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<char>(step & 0xff);
  std::string mac = hash::hmac_sha1(key, counter);
  if (mac.size() != 20) return "";
  // The low four bits of the last byte are at most 15, so the four bytes read from there end at
  // index 18 of 20 at the latest.
  size_t offset = static_cast<unsigned char>(mac.back()) & 0x0f;
  unsigned long value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(mac[offset + i]);
  // The top bit is cleared and the last six decimal digits kept, with leading zeros: 0x80000007
  // becomes 7 and prints as "000007".
  return fmt::format("{:06d}", (value & 0x7fffffffUL) % 1000000UL);
}

std::optional<std::string> key_of(std::string_view secret) {
  std::string upper = text::trim(secret);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.empty()) return std::nullopt;
  return hash::base32_decode(upper);
}

}  // namespace

std::string new_secret() { return hash::base32_encode(hash::random_bytes(kSecretBytes)); }

std::string code(std::string_view secret, std::time_t time) {
  auto key = key_of(secret);
  if (!key || time < 0) return "";
  return code_at_step(*key, time / kStepSeconds);
}

std::optional<long long> matching_step(std::string_view secret, std::string_view typed,
                                       std::time_t now) {
  std::string given = text::trim(typed);
  given.erase(std::remove(given.begin(), given.end(), ' '), given.end());
  auto key = key_of(secret);
  // An empty entry must be refused here, as it would equal the "" of a failed hash. The time check
  // keeps the previous step from going negative; at 95 s the steps tried are 2, 3 and 4.
  if (given.empty() || !key || now < kStepSeconds) return std::nullopt;
  std::optional<long long> found;
  // Every window is computed and compared, so the answer takes the same time wherever it matches.
  for (long long step = now / kStepSeconds - 1; step <= now / kStepSeconds + 1; ++step)
    if (hash::same(code_at_step(*key, step), given) && !found) found = step;
  return found;
}

std::string otpauth_address(std::string_view username, std::string_view secret) {
  return fmt::format("otpauth://totp/Tolvane:{}?secret={}&issuer=Tolvane&digits=6&period=30",
                     text::url_encode(username), secret);
}

}  // namespace fennix::site::totp
