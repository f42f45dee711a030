/*
 * Wraps OpenSSL, zlib and getentropy behind functions that take and return strings. The hashing
 * functions share the digest() and hmac() helpers, which give raw bytes, and the hex variants pass
 * those through to_hex(). Both text decoders run on decode_symbols(), and gzip() and gunzip() on
 * run_stream(). Failed digests, MACs, key derivation and random reads throw, while bad encoded
 * text, unreadable files and failed compression give an empty optional.
 */
#include "util/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace fennix::hash {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &len, md, nullptr)) {
    throw std::runtime_error("hash: digest failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len)) {
    throw std::runtime_error("hash: HMAC failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Packs `bits`-wide symbols (values from `value`, -1 for a bad character) into bytes. Padding
// '=' may only end the text; whitespace is skipped.
template <typename F>
std::optional<std::string> decode_symbols(std::string_view text, int bits, F value) {
  std::string out;
  // Bits already written are never cleared: they move up and out as new symbols arrive, and the
  // 0xFF mask keeps them out of the next byte.
  unsigned buffer = 0;
  int filled = 0;
  bool padding = false;
  for (char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = value(c);
    if (v < 0 || padding) return std::nullopt;
    buffer = (buffer << bits) | static_cast<unsigned>(v);
    filled += bits;
    if (filled >= 8) {
      filled -= 8;
      out += static_cast<char>((buffer >> filled) & 0xFF);
    }
  }
  // Leftover bits fewer than one symbol are padding; a whole stray symbol is not.
  if (filled >= bits) return std::nullopt;
  return out;
}

// Runs a zlib stream over the whole input; `step` is deflate or inflate.
template <typename Step>
std::optional<std::string> run_stream(z_stream& zs, std::string_view data, Step step, int flush) {
  std::string out;
  std::array<unsigned char, 16384> chunk;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  while (true) {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    int rc = step(&zs, flush);
    // Appended before `rc` is examined, because the call that reports the end of the stream can
    // also deliver the last bytes.
    out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - zs.avail_out);
    if (rc == Z_STREAM_END) return out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
    // No input left and room in the output means the stream was cut short; without this exit the
    // loop would spin forever.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && zs.avail_out != 0) return std::nullopt;
  }
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative table index.
    auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string md5_hex(std::string_view data) {
  // Fetched once: EVP_md5() is looked up in the providers again on every digest.
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return to_hex(digest(md5 ? md5 : EVP_md5(), data));
}
std::string sha1_hex(std::string_view data) { return to_hex(digest(EVP_sha1(), data)); }
std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

// The context is a void* in the class so that the header needs no OpenSSL include; each use casts
// it back.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256: cannot start a digest");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Finalising closes the context and nothing here starts it again, so call this once, after the
// last update().
std::string Sha256Stream::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return to_hex(std::string_view(reinterpret_cast<char*>(out), len));
}

std::optional<std::string> sha256_file_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256Stream digest;
  std::string block(1 << 18, '\0');
  // The last read usually comes up short and sets the fail state, yet its bytes still count, hence
  // the gcount() test. A file of 300000 bytes gives blocks of 262144 and 37856, then an empty read
  // ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    digest.update(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
  // End of file is the normal way out; a real read error must not yield the digest of a partial
  // file.
  if (in.bad()) return std::nullopt;
  return digest.hex();
}

std::string hmac_sha1(std::string_view key, std::string_view message) {
  return hmac(EVP_sha1(), key, message);
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  return hmac(EVP_sha256(), key, message);
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations,
                          size_t length) {
  // Sized up front because OpenSSL writes the derived key straight into the string.
  std::string out(length, '\0');
  if (!PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                         reinterpret_cast<const unsigned char*>(salt.data()),
                         static_cast<int>(salt.size()), iterations, EVP_sha256(),
                         static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()))) {
    throw std::runtime_error("hash: PBKDF2 failed");
  }
  return out;
}

bool same(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The kernel's generator directly: OpenSSL's own would first load its configuration and
// providers, a few milliseconds that the start of the program spends on one key.
std::string random_bytes(size_t n) {
  constexpr size_t kMaxPerCall = 256;  // getentropy's limit
  std::string out(n, '\0');
  // A request for 600 bytes is filled in calls of 256, 256 and 88; zero bytes makes no call.
  for (size_t done = 0; done < n; done += kMaxPerCall) {
    // Never fall back to a weaker source: callers make keys and tokens from these bytes.
    if (::getentropy(out.data() + done, std::min(kMaxPerCall, n - done)) != 0)
      throw std::runtime_error("hash: secure random source failed");
  }
  return out;
}

std::string random_hex(size_t chars) {
  // Rounds up to whole bytes and cuts the surplus digit: 5 characters take 3 bytes, which make 6
  // digits.
  return to_hex(random_bytes((chars + 1) / 2)).substr(0, chars);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The final group may hold one or two bytes; its missing bytes stay zero in `v` and show as
    // '='. The single byte 'M' (0x4D) gives symbols 19 and 16, so "TQ==".
    size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  return decode_symbols(text, 6, [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;  // '-' and '_' from the URL-safe alphabet
    if (c == '/' || c == '_') return 63;
    return -1;
  });
}

std::string base32_encode(std::string_view bytes) {
  std::string out;
  unsigned buffer = 0;
  int filled = 0;
  for (char ch : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    filled += 8;
    while (filled >= 5) {
      filled -= 5;
      out += kBase32[(buffer >> filled) & 31];
    }
  }
  // The remaining bits are moved to the top of a last symbol and filled with zeros. For 'f'
  // (0x66), the first five bits give 'M', and the remaining 110 becomes 11000, or 'Y'.
  if (filled > 0) out += kBase32[(buffer << (5 - filled)) & 31];
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  return decode_symbols(text, 5, [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    // The digits follow the 26 letters as in kBase32, so 0, 1, 8 and 9 are refused.
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
  });
}

std::optional<std::string> gzip(std::string_view data, int level) {
  z_stream zs{};
  // 15 window bits + 16 asks zlib for the gzip header and trailer.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // Z_FINISH tells deflate that this is all the input, so it keeps producing output until the
  // trailer is written.
  auto out = run_stream(zs, data, deflate, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::optional<std::string> gunzip(std::string_view data) {
  std::string out;
  // A gzip file may hold several members one after another.
  while (true) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
    auto part = run_stream(zs, data, inflate, Z_NO_FLUSH);
    // Taken before the stream is ended. With 100 bytes of input and a first member of 60, `rest`
    // is 40, so 60 are dropped and the loop decodes the next member.
    size_t rest = zs.avail_in;
    inflateEnd(&zs);
    // One bad member rejects the whole input, including members already unpacked; empty input and
    // trailing bytes that are not gzip end here too.
    if (!part) return std::nullopt;
    out += *part;
    data.remove_prefix(data.size() - rest);
    if (data.empty()) return out;
  }
}

}  // namespace fennix::hash
