/*
 * Deletes from one folder the regular files a caller's predicate accepts, sparing recently changed
 * ones unless told to take every one.
 */
#include "util/leftovers.h"

#include <chrono>
#include <ctime>
#include <string>

#include "util/clock.h"
#include "util/console.h"

namespace fennix::leftovers {
namespace fs = std::filesystem;

void remove(const fs::path& dir, const std::function<bool(std::string_view name)>& is_leftover,
            bool every_one, std::string_view label) {
  // Passing an error code makes a folder that cannot be opened yield an empty loop, not an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code file_ec;
    if (!is_leftover(name) || !entry.is_regular_file(file_ec)) continue;
    if (!every_one) {
      auto modified = fs::last_write_time(entry.path(), file_ec);
      if (file_ec) continue;
      std::time_t at =
          std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(modified));
      // Age 3600 is removed, 3599 kept; a time in the future gives a negative age and stays.
      if (std::difftime(clock().now(), at) < kAbandonedSeconds) continue;
    }
    if (fs::remove(entry.path(), file_ec))
      say(std::string(label) + " removed the leftover " + name);
  }
}

}  // namespace fennix::leftovers
