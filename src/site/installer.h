// The Windows installer download of the public site: where the installer file is, its
// description (size, time, SHA-256) cached per file version, and the two download routes.
// Thread-safe: the cache is shared by every request thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace fennix::api {
class Handler;
}

namespace fennix::site {

struct InstallerFacts {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  std::string sha256;
};

class InstallerDownload {
 public:
  // The installer's facts, hashed once per path and modification time; nothing when there
  // is no installer.
  std::optional<InstallerFacts> facts();

  void serve_file(api::Handler& h);
  void serve_version(api::Handler& h);

 private:
  std::mutex mu_;
  std::optional<InstallerFacts> cached_;  // guarded by mu_
};

}  // namespace fennix::site
