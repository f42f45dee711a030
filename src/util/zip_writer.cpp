/*
 * Collects entries in a libzip archive and writes them all in finish(). Until then add() holds
 * copies of its bytes and add_file() only refers to the file. An archive in memory goes through a
 * buffer source, which finish() reads back after closing the archive. Entries must be added before
 * finish(), which gives up the handle.
 */
#include "util/zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace fennix {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  std::string message = what + ": " + zip_error_strerror(error);
  throw std::runtime_error(message);
}

}  // namespace

ZipWriter::ZipWriter(int level) : level_(level) {
  zip_error_t error;
  zip_error_init(&error);
  memory_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory_) fail("zip: cannot start an archive in memory", &error);
  // zip_close releases the archive's own reference to the source; this extra one keeps the buffer
  // alive for finish() and is dropped in the destructor.
  zip_source_keep(memory_);  // read back after zip_close
  zip_ = zip_open_from_source(memory_, ZIP_TRUNCATE, &error);
  if (!zip_) {
    zip_source_free(memory_);
    fail("zip: cannot start an archive in memory", &error);
  }
}

ZipWriter::ZipWriter(const fs::path& path, int level) : level_(level) {
  int code = 0;
  zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip_) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    fail("zip: cannot create " + path.string(), &error);
  }
}

ZipWriter::~ZipWriter() {
  // Still set only when finish() was not called or failed; discarding then drops the entries
  // without writing an archive.
  if (zip_) zip_discard(zip_);
  if (memory_) zip_source_free(memory_);
}

void ZipWriter::add(const std::string& name, std::string_view bytes,
                    std::optional<std::time_t> mtime) {
  // malloc, because libzip releases the buffer with free(). At least one byte is asked for, since
  // malloc(0) may return null and look like a lack of memory.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) throw std::runtime_error("zip: out of memory for " + name);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(copy));
  zip_source_t* source = zip_source_buffer(zip_, copy, bytes.size(), 1);  // frees the copy
  if (!source) {
    std::free(copy);
    fail("zip: cannot add " + name, zip_get_error(zip_));
  }
  // A name added twice replaces the earlier entry. The archive owns the source only once this
  // succeeds, so the failure path frees it.
  zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail("zip: cannot add " + name, zip_get_error(zip_));
  }
  zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, level_);
  if (mtime) zip_file_set_mtime(zip_, static_cast<zip_uint64_t>(index), *mtime, 0);
}

bool ZipWriter::add_file(const std::string& name, const fs::path& file, bool compress) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link is not a regular file here.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);  // to the end
  if (!source) return false;
  zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail("zip: cannot add " + name, zip_get_error(zip_));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(zip_, at, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, level_);
  zip_file_set_mtime(zip_, at, st.st_mtime, 0);
  return true;
}

std::string ZipWriter::finish() {
  if (zip_close(zip_) != 0) fail("zip: cannot write the archive", zip_get_error(zip_));
  // A successful zip_close has freed the handle; clearing it keeps the destructor from discarding
  // it again.
  zip_ = nullptr;
  if (!memory_) return "";
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(memory_, &st) != 0 || zip_source_open(memory_) != 0)
    fail("zip: cannot read the archive back", zip_source_error(memory_));
  out.resize(st.size);
  zip_int64_t n = zip_source_read(memory_, out.data(), st.size);
  zip_source_close(memory_);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    fail("zip: cannot read the archive back", zip_source_error(memory_));
  return out;
}

}  // namespace fennix
