// Backups of the data directory: the daily archive (at most one per 24 hours, the database
// protected with the per-user key, the newest eight kept, a second copy on the user's desktop)
// and the archive a user downloads by hand. Both copy the database with SQLite's online backup,
// so what is still in the write-ahead log is included and nothing is torn by a writer.
// Safe from any thread; two daily backups at once may both write the same day's archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fennix {

class Store;

namespace backup {

inline constexpr int kKeepOld = 7;  // old archives kept beside a new one

// Where a backup reads the data directory's files and writes its archives.
struct Folders {
  std::filesystem::path data_dir;
  std::filesystem::path report_dir;
  std::filesystem::path export_dir;
  std::filesystem::path backup_dir;
};

// The path of the newest archive (the one written now, or one younger than a day), or
// "failed: " and the error. `desktop` is the user's desktop folder for the second copy
// (none: no second copy).
std::string auto_backup(Store& store, const Folders& folders,
                        const std::optional<std::filesystem::path>& desktop);

// The bytes of the manual archive: fennix.db, every regular file below reports/ and exports/,
// and backup.json. Throws std::runtime_error when it cannot be built.
std::string _backup_zip(Store& store, const Folders& folders);

}  // namespace backup
}  // namespace fennix
