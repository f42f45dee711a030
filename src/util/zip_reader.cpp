/*
 * Opens an archive through libzip and serves its entries by name, whole into memory or in blocks
 * into a file. The constructor's handle serves every call until the destructor releases it.
 */
#include "util/zip_reader.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace fennix {
namespace fs = std::filesystem;
namespace {

constexpr size_t kBlock = 1 << 20;

using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

}  // namespace

ZipReader::ZipReader(const fs::path& path) : path_(path) {
  int code = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip_) {
    // zip_open gives only a code; the message is copied out before zip_error_fini releases the
    // error's text.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = "zip: cannot open " + path.string() + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
  }
}

ZipReader::~ZipReader() {
  if (zip_) zip_discard(zip_);
}

bool ZipReader::has(const std::string& name) const {
  return zip_name_locate(zip_, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipReader::read(const std::string& name, uint64_t most) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip_, name.c_str(), 0, &st) != 0) return std::nullopt;
  // Checked before the buffer is allocated, so an oversized entry costs no memory.
  if (st.size > most)
    throw std::runtime_error("zip: " + name + " in " + path_.string() + " is too large");
  EntryFile in(zip_fopen(zip_, name.c_str(), 0), zip_fclose);
  std::string out(st.size, '\0');
  // A short read counts as a failure, so the caller gets the whole entry or an exception.
  if (!in || zip_fread(in.get(), out.data(), st.size) != static_cast<zip_int64_t>(st.size))
    throw std::runtime_error("zip: cannot read " + name + " in " + path_.string());
  return out;
}

void ZipReader::extract(const std::string& name, const fs::path& file) const {
  EntryFile in(zip_fopen(zip_, name.c_str(), 0), zip_fclose);
  if (!in) throw std::runtime_error("zip: no readable " + name + " in " + path_.string());
  // Opened after the entry, so a missing entry leaves an existing file untouched.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("zip: cannot create " + file.string());
  std::string block(kBlock, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), block.data(), block.size());
    if (n < 0) throw std::runtime_error("zip: cannot read " + name + " in " + path_.string());
    if (n == 0) break;
    out.write(block.data(), n);
    if (!out) throw std::runtime_error("zip: cannot write " + file.string());
  }
  // Closing flushes what the stream still buffers, so a late write error, such as a full disk,
  // shows only here.
  out.close();
  if (!out) throw std::runtime_error("zip: cannot write " + file.string());
}

}  // namespace fennix
