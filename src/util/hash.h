// Digests, MACs, key derivation and encodings (OpenSSL), the secure random source (the
// kernel's), and gzip (zlib). All functions are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fennix::hash {

std::string to_hex(std::string_view bytes);  // lower-case

std::string md5_hex(std::string_view data);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha256(std::string_view data);  // raw 32 bytes
// The lower-case hex SHA-256 of a file, read in blocks; nothing when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::string& path);

// SHA-256 over data that arrives in pieces (a download streamed to disk).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  std::string hex();  // lower-case; ends the stream

 private:
  void* ctx_;
};

std::string hmac_sha1(std::string_view key, std::string_view message);    // raw bytes
std::string hmac_sha256(std::string_view key, std::string_view message);  // raw bytes
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations,
                          size_t length);  // raw bytes
// Equal texts, compared in a time that depends only on their lengths (secrets, digests).
bool same(std::string_view a, std::string_view b);

// Cryptographically secure random bytes, and `chars` lower-case hex characters. Throws
// std::runtime_error when the system's random source fails, rather than return weak bytes.
std::string random_bytes(size_t n);
std::string random_hex(size_t chars);

std::string base64_encode(std::string_view bytes);
// Accepts missing padding, line breaks and the URL-safe alphabet; nothing on other input.
std::optional<std::string> base64_decode(std::string_view text);
std::string base32_encode(std::string_view bytes);  // RFC 4648, upper case, no padding
std::optional<std::string> base32_decode(std::string_view text);  // case and padding tolerant

// gzip (with header) at the given level; nothing on failure.
std::optional<std::string> gzip(std::string_view data, int level = 6);
std::optional<std::string> gunzip(std::string_view data);

}  // namespace fennix::hash
