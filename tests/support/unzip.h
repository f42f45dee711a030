// Reads every entry of a ZIP archive (a file or bytes in memory) into a map of name -> bytes;
// an archive that cannot be opened gives an empty map.
#pragma once

#include <zip.h>

#include <map>
#include <string>

namespace fennix::testing {

inline std::map<std::string, std::string> unzip_archive(zip_t* archive) {
  std::map<std::string, std::string> parts;
  if (!archive) return parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    if (!f) continue;
    std::string data(st.size, '\0');
    zip_int64_t n = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    if (n >= 0) parts[st.name] = data.substr(0, n);
  }
  zip_close(archive);
  return parts;
}

inline std::map<std::string, std::string> unzip(const std::string& path) {
  int error = 0;
  return unzip_archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
}

inline std::map<std::string, std::string> unzip_bytes(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return {};
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) zip_source_free(source);
  return unzip_archive(archive);
}

}  // namespace fennix::testing
