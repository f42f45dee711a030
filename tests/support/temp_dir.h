// A fresh temporary folder for one test, removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>

namespace fennix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file below the folder (parents created) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it is missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace fennix::testing
