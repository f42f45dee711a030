/*
 * Turns a plain file into a header and a run of separately encrypted records, and back. seal_file
 * passes each chunk it reads through seal_chunk, with the additional data that chunk_data builds;
 * open_file checks the header, rebuilds that data from the file's id and its own count, and writes
 * what open_chunk has verified. Both loops stay one chunk ahead of the one they work on, because
 * being last is part of what is sealed. Failures in either loop end in an exception.
 */
#include "store/sealed_file.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/secure_key.h"
#include "util/hash.h"

namespace fennix::secure {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "TVSEAL2\n";
// Part of every chunk's additional data: with another text here, files sealed earlier no longer
// open.
constexpr std::string_view kPurpose = "tolvane-sealed-file";
// 12 bytes is the nonce length OpenSSL's GCM takes by default, so neither direction sets it.
constexpr size_t kIdSize = 16, kNonceSize = 12, kTagSize = 16;
// Larger chunks are refused when opening: a damaged header must not ask for gigabytes.
constexpr uint32_t kLargestChunk = 64u << 20;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Chosen for a std::string that may be written to; const strings and views take the overload
// above.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Lowest byte first, whatever the machine: 1 << 20 becomes 00 00 10 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Needs at least four bytes in `in`. The cast through unsigned char keeps a byte such as 0x80 from
// being sign-extended over the higher bits.
uint32_t get_u32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// What a chunk's seal is bound to besides its bytes.
std::string chunk_data(std::string_view id, uint64_t index, bool last) {
  // Purpose, id, eight index bytes and the flag have fixed lengths (19 + 16 + 8 + 1 = 44), so two
  // different sets never join into the same bytes.
  std::string out(kPurpose);
  out += id;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((index >> (8 * i)) & 0xff);
  out += last ? '\1' : '\0';
  return out;
}

// Nonce, ciphertext and tag of one chunk; nothing when OpenSSL fails.
std::optional<std::string> seal_chunk(const std::string& key, std::string_view plain,
                                      std::string_view aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The nonce is made in place at the front of the result, and the resize below keeps it there.
  std::string out = hash::random_bytes(kNonceSize);
  if (out.size() != kNonceSize) return std::nullopt;
  out.resize(kNonceSize + plain.size() + kTagSize);
  int len = 0, final_len = 0;
  // The additional data goes in first, with no output buffer, and the tag can be fetched only
  // after the final step. GCM adds no padding, so the tag lands directly behind the ciphertext.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceSize, &len, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceSize + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          bytes(out) + kNonceSize + len + final_len) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_chunk(const std::string& key, std::string_view sealed,
                                      std::string_view aad) {
  // 28 bytes is a sealed empty chunk; anything shorter would make the subtraction below wrap
  // around.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const size_t body = sealed.size() - kNonceSize - kTagSize;
  std::string out(body, '\0');
  // A copy, because the control call takes a pointer to non-const data.
  std::string tag(sealed.substr(kNonceSize + body));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, final_len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(sealed) + kNonceSize,
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &final_len) != 1)
    return std::nullopt;
  // Reached only when the final step has matched the tag; until then the decrypted bytes are
  // unverified.
  return out;
}

// Up to `n` bytes; fewer only at the end of the file.
std::string read_up_to(std::ifstream& in, size_t n, const fs::path& path) {
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  // Reaching the end of the file sets only the fail and end bits, so a short read is no error
  // here.
  if (in.bad()) throw std::runtime_error("sealed file: cannot read " + path.string());
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

void write_all(std::ofstream& out, std::string_view data, const fs::path& path) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("sealed file: cannot write " + path.string());
}

std::ifstream open_in(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("sealed file: cannot open " + path.string());
  return in;
}

std::ofstream open_out(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("sealed file: cannot create " + path.string());
  return out;
}

}  // namespace

bool seal_file(const fs::path& plain, const fs::path& sealed, uint32_t chunk) {
  // The key comes before the output is opened, since opening truncates whatever `sealed` held.
  std::optional<std::string> key = user_key(true);
  if (!key) return false;
  std::ifstream in = open_in(plain);
  std::ofstream out = open_out(sealed);
  const std::string id = hash::random_bytes(kIdSize);
  std::string head(kMagic);
  head += id;
  put_u32(head, chunk);
  write_all(out, head, sealed);
  // The chunk after the current one is read first, so that the last one is known as it is sealed.
  std::string current = read_up_to(in, chunk, plain);
  for (uint64_t index = 0;; ++index) {
    // A short chunk already means the end. A file of exactly two chunks finds nothing after the
    // second, which becomes the last, with no empty chunk behind it.
    std::string next = current.size() == chunk ? read_up_to(in, chunk, plain) : std::string();
    const bool last = next.empty();
    std::optional<std::string> sealed_chunk =
        seal_chunk(*key, current, chunk_data(id, index, last));
    if (!sealed_chunk) throw std::runtime_error("sealed file: cannot seal " + plain.string());
    std::string length;
    put_u32(length, static_cast<uint32_t>(sealed_chunk->size()));
    write_all(out, length, sealed);
    write_all(out, *sealed_chunk, sealed);
    if (last) break;
    current = std::move(next);
  }
  // Closing flushes what is still buffered, so a write can fail as late as here.
  out.close();
  if (!out) throw std::runtime_error("sealed file: cannot write " + sealed.string());
  return true;
}

void open_file(const fs::path& sealed, const fs::path& plain) {
  std::optional<std::string> key = user_key(false);
  if (!key)
    throw std::runtime_error("sealed file: no key to open it with (" + sealed.string() + ")");
  std::ifstream in = open_in(sealed);
  const std::string head = read_up_to(in, kMagic.size() + kIdSize + 4, sealed);
  if (head.size() != kMagic.size() + kIdSize + 4 || !head.starts_with(kMagic))
    throw std::runtime_error("sealed file: not a sealed file: " + sealed.string());
  const std::string id = head.substr(kMagic.size(), kIdSize);
  const uint32_t chunk = get_u32(std::string_view(head).substr(kMagic.size() + kIdSize));
  if (chunk == 0 || chunk > kLargestChunk)
    throw std::runtime_error("sealed file: bad chunk size in " + sealed.string());
  // Opened only after the header has passed, so a file of another kind leaves an existing `plain`
  // as it was.
  std::ofstream out = open_out(plain);
  auto read_record = [&]() -> std::optional<std::string> {
    const std::string length = read_up_to(in, 4, sealed);
    // No bytes at all is an end between records; one to three bytes give size 0 and are refused
    // below as damage.
    if (length.empty()) return std::nullopt;
    const uint32_t size = length.size() == 4 ? get_u32(length) : 0;
    if (size < kNonceSize + kTagSize || size > chunk + kNonceSize + kTagSize)
      throw std::runtime_error("sealed file: damaged chunk in " + sealed.string());
    std::string record = read_up_to(in, size, sealed);
    if (record.size() != size) throw std::runtime_error("sealed file: cut off: " + sealed.string());
    return record;
  };
  std::optional<std::string> current = read_record();
  if (!current) throw std::runtime_error("sealed file: cut off: " + sealed.string());
  for (uint64_t index = 0; current; ++index) {
    // With no next record this one must have been sealed as last. If three chunks are cut to two,
    // the second was sealed with flag 0 and is tried with 1, so it fails.
    std::optional<std::string> next = read_record();
    std::optional<std::string> plain_chunk =
        open_chunk(*key, *current, chunk_data(id, index, !next));
    if (!plain_chunk)
      throw std::runtime_error("sealed file: chunk " + std::to_string(index) +
                               " does not open (another key, or damaged): " + sealed.string());
    write_all(out, *plain_chunk, plain);
    current = std::move(next);
  }
  out.close();
  if (!out) throw std::runtime_error("sealed file: cannot write " + plain.string());
}

}  // namespace fennix::secure
