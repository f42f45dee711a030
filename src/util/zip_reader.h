// Reads entries of a ZIP archive file with libzip: a small entry into memory, a large one into a
// file a block at a time. One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

typedef struct zip zip_t;

namespace fennix {

class ZipReader {
 public:
  // Throws std::runtime_error when the file is no archive that can be opened.
  explicit ZipReader(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool has(const std::string& name) const;
  // The entry's bytes; nothing when there is no such entry. Throws std::runtime_error when it is
  // larger than `most` bytes or cannot be read.
  std::optional<std::string> read(const std::string& name, uint64_t most) const;
  // Writes the entry into `file` (replaced). Throws std::runtime_error when there is no such
  // entry or it cannot be read or written.
  void extract(const std::string& name, const std::filesystem::path& file) const;

 private:
  zip_t* zip_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace fennix
