/*
 * Derives password digests with PBKDF2-SHA256, and creates and hashes recovery codes. hash writes
 * the scheme, rounds and salt beside the digest, so matches can repeat the derivation from the
 * stored text alone.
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
// Used for new hashes. matches reads the rounds from the stored text instead, so hashes made with
// another value still verify, up to 10 * kRounds = 2000000.
constexpr int kRounds = 200000;
constexpr size_t kDigestBytes = 32;
constexpr std::string_view kCodeSymbols = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

std::string digest_hex(std::string_view password, std::string_view salt, int rounds) {
  return hash::to_hex(hash::pbkdf2_sha256(password, salt, rounds, kDigestBytes));
}

// An empty result means failure: an odd length or a pair that is not two hex digits. matches
// relies on this to reject a bad salt.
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
  // The salt is stored as hex but enters the derivation as raw bytes; matches must decode it the
  // same way.
  return fmt::format("{}${}${}${}", kScheme, kRounds, salt,
                     digest_hex(password, hex_bytes(salt), kRounds));
}

bool matches(std::string_view stored, std::string_view password) {
  std::vector<std::string> parts = text::split(stored, "$");
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int rounds = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), rounds);
  std::string salt = hex_bytes(parts[2]);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || rounds < 1 ||
      rounds > 10 * kRounds || salt.empty())
    return false;
  return hash::same(digest_hex(password, salt, rounds), parts[3]);
}

void waste_one_check(std::string_view password) {
  // Made once, on first use, through hash, so it carries the same kRounds as a new password hash.
  static const std::string decoy = hash("decoy-password");
  matches(decoy, password);
}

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

// The hyphen stays: "abcd-efgh " becomes "ABCD-EFGH".
std::string normal_recovery_code(std::string_view code) {
  std::string out = text::trim(code);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string recovery_hash(std::string_view username, std::string_view code) {
  // With the user name in the hashed text, the same code gives different hashes for different
  // users.
  return hash::sha256_hex(text::ascii_lower(username) + "|" + normal_recovery_code(code));
}

}  // namespace fennix::site::passwords
