/*
 * Turns passwords into self-describing hash texts and checks later attempts against them. A stored
 * text carries its own scheme, round count and salt, so matches() repeats the derivation with the
 * stored numbers instead of the current constants, and raising kRounds leaves older hashes valid.
 * Both directions go through digest_hex() with the salt decoded to raw bytes. The recovery-code
 * functions are separate and use one plain SHA-256.
 */
#include "site/passwords.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "util/hash.h"
#include "util/text.h"

namespace fennix::site::passwords {
namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr int kRounds = 200000;
constexpr size_t kDigestBytes = 32;
constexpr std::string_view kCodeSymbols = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// The passwords tried first in every guessing list, and their local favourites; compared
// without regard to ASCII case.
constexpr std::string_view kCommon[] = {
    "12345678",    "123456789",  "1234567890", "87654321",   "11111111",   "00000000",
    "88888888",    "66666666",   "12341234",   "11223344",   "password",   "password1",
    "password123", "passw0rd",   "qwerty123",  "qwertyui",   "1qaz2wsx",   "abc12345",
    "abcd1234",    "a1234567",   "iloveyou",   "woaini1314", "5201314520", "1314520520",
    "admin123",    "tolvane123", "qwer1234",   "asdf1234",   "zxcvbnm123", "aa123456"};

std::string digest_hex(std::string_view password, std::string_view salt, int rounds) {
  return hash::to_hex(hash::pbkdf2_sha256(password, salt, rounds, kDigestBytes));
}

// Reads two digits per byte, so "4a6f" gives the bytes 0x4a and 0x6f. An odd length or a pair that
// is not hexadecimal gives an empty string, which matches() treats as a malformed salt.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  if (hex.size() % 2) return out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return "";
    out.push_back(static_cast<char>(value));
  }
  return out;
}

}  // namespace

std::string hash(std::string_view password) {
  std::string salt = hash::random_hex(32);
  return fmt::format("{}${}${}${}", kScheme, kRounds, salt,
                     digest_hex(password, hex_bytes(salt), kRounds));
}

bool matches(std::string_view stored, std::string_view password) {
  std::vector<std::string> parts = text::split(stored, "$");
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int rounds = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), rounds);
  std::string salt = hex_bytes(parts[2]);
  // The bounds keep a damaged round count from costing unbounded time: 1 to 2000000 is accepted,
  // ten times the current count.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || rounds < 1 ||
      rounds > 10 * kRounds || salt.empty())
    return false;
  return hash::same(digest_hex(password, salt, rounds), parts[3]);
}

void waste_one_check(std::string_view password) {
  // Built once, on the first call, with the current kRounds; a decoy with fewer rounds would
  // answer faster than a real check.
  static const std::string decoy = hash("decoy-password");
  matches(decoy, password);
}

std::string weakness(std::string_view password) {
  std::u32string chars = text::to_u32(password);
  if (chars.size() < 8 || chars.size() > 64) return "密码至少 8 位";
  if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x20 || c == 0x7f; }))
    return "密码不能含换行、制表符等控制字符，请重新输入";
  if (text::trim(password).empty()) return "密码不能全是空格，请换一个";
  // The list is searched with the lower-cased password, so "PassWord1" is found as "password1".
  // New entries must be written in lower case or they can't match.
  std::string lower = text::ascii_lower(password);
  if (std::find(std::begin(kCommon), std::end(kCommon), lower) != std::end(kCommon))
    return "密码太常见，别人一猜就中；请换一个更长、更少见的密码";
  return "";
}

// One random byte picks one symbol: a byte of 37 gives 37 % 32 = 5, the symbol '7'. The dash goes
// in before the fifth symbol.
std::string new_recovery_code() {
  std::string bytes = hash::random_bytes(8);
  std::string code;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4) code += '-';
    // 256 is a multiple of 32, so every symbol is equally likely.
    code += kCodeSymbols[static_cast<unsigned char>(bytes[i]) % kCodeSymbols.size()];
  }
  return code;
}

std::string normal_recovery_code(std::string_view code) {
  std::string out = text::trim(code);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// With the name in the hashed text, the same code gives different hashes for two users. Typing
// "abcd-efgh" equals "ABCD-EFGH", but the dash is part of the hash and can't be left out.
std::string recovery_hash(std::string_view username, std::string_view code) {
  return hash::sha256_hex(text::ascii_lower(username) + "|" + normal_recovery_code(code));
}

}  // namespace fennix::site::passwords
