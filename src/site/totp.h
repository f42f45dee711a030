// Time-based one-time codes (RFC 6238): HMAC-SHA-1, 30-second steps, 6 digits, the secret
// written in Base32. Pure functions, safe from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace fennix::site::totp {

inline constexpr int kStepSeconds = 30;

// A new secret: 20 random bytes in Base32 without padding (32 characters).
std::string new_secret();
// The code of the step that holds `time`; "" when the secret does not decode.
std::string code(std::string_view secret, std::time_t time);
// The step of the previous, current or next 30 s whose code equals `typed` (spaces inside it
// are ignored), compared in constant time; nothing when none does.
std::optional<long long> matching_step(std::string_view secret, std::string_view typed,
                                       std::time_t now);
// The address an authenticator app reads from a QR code; its label is "Tolvane:" and the
// percent-encoded user name, as the apps show it.
std::string otpauth_address(std::string_view username, std::string_view secret);

}  // namespace fennix::site::totp
