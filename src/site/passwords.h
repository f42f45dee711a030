// Password hashes ("pbkdf2_sha256$200000$<salt hex>$<digest hex>", a fresh 16-byte salt each)
// and recovery codes (8 symbols of an alphabet without look-alikes, "ABCD-EFGH", kept only as
// a SHA-256 of the lower-cased user name and the code). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::site::passwords {

std::string hash(std::string_view password);
// True when `password` gives `stored`; a malformed stored hash never matches. Compared in
// constant time.
bool matches(std::string_view stored, std::string_view password);
// Spends the time of one check, for a user name that has no hash, so that the answer does not
// tell whether the name exists.
void waste_one_check(std::string_view password);

// Why `password` may not be chosen, or "" (every reason begins with "密码"): 8–64 characters, no
// control characters (a NUL cuts what some clients send), not only spaces, and not one of the
// passwords tried first by anyone guessing.
std::string weakness(std::string_view password);

std::string new_recovery_code();
// `code` as typed: trimmed and upper-cased before hashing.
std::string recovery_hash(std::string_view username, std::string_view code);
std::string normal_recovery_code(std::string_view code);

}  // namespace fennix::site::passwords
