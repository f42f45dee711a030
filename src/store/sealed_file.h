// Files sealed with the per-user key of secure.h in fixed-size chunks, so that a file of any size
// is sealed and opened again with one chunk in memory. Each chunk is an AES-256-GCM seal of its
// own (a fresh random nonce) whose additional data binds the purpose, the file's random id, the
// chunk's number and whether it is the last, so that a chunk dropped, repeated, moved, taken from
// another file or cut off at the end fails to open.
//
// Layout: the magic "TVSEAL2\n", the file id (16 bytes), the chunk size (4 bytes, little
// endian), then per chunk its sealed length (4 bytes, little endian), the nonce (12), the
// ciphertext and the tag (16). An empty file is one empty chunk.
// Safe from any thread on different files.
#pragma once

#include <cstdint>
#include <filesystem>

namespace fennix::secure {

inline constexpr uint32_t kSealedChunk = 1 << 20;

// Seals `plain` into `sealed` (replaced); false when there is no key to seal with, and then
// nothing is written. Throws std::runtime_error when a file cannot be read or written.
bool seal_file(const std::filesystem::path& plain, const std::filesystem::path& sealed,
               uint32_t chunk = kSealedChunk);
// Opens `sealed` into `plain` (replaced). Throws std::runtime_error when a file cannot be read
// or written, when `sealed` is not in this form, or when a chunk does not open (another user's
// key, damage, chunks missing or out of order); `plain` may then hold a part.
void open_file(const std::filesystem::path& sealed, const std::filesystem::path& plain);

}  // namespace fennix::secure
