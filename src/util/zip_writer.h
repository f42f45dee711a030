// Writes a ZIP archive (deflate) with libzip, either to a file — written under a temporary name
// and renamed when finished, so a reader never sees half an archive — or into memory.
// Bytes are copied when added; files are read as the archive is written, a block at a time, so
// an archive of any size is written with little memory. One thread at a time.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace fennix {

class ZipWriter {
 public:
  // Into memory (finish() gives the bytes), or into the file at `path`. `level` is zlib's, from
  // 1 (fastest) to 9 (smallest); 0 is libzip's default.
  explicit ZipWriter(int level = 0);
  explicit ZipWriter(const std::filesystem::path& path, int level = 0);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Throws std::runtime_error naming the entry when it cannot be added.
  void add(const std::string& name, std::string_view bytes,
           std::optional<std::time_t> mtime = std::nullopt);
  // A regular file, read by finish() (symbolic links are not followed: they are skipped,
  // false). `compress` false stores it as it is, for bytes that do not compress.
  // REQUIRES: the file stays until finish().
  bool add_file(const std::string& name, const std::filesystem::path& file, bool compress = true);
  // Writes the archive; the bytes for an archive in memory, "" for a file.
  // Throws std::runtime_error when it cannot be written.
  std::string finish();

 private:
  zip_t* zip_ = nullptr;
  zip_source_t* memory_ = nullptr;
  int level_;
};

}  // namespace fennix
