// Backups of the data directory: the daily archive (at most one per 24 hours, the database
// sealed with the per-user key, the newest eight kept, a second copy on the user's desktop), the
// archive a user downloads by hand, and the restore of the database from either. Both copy the
// database with SQLite's online backup into a file, so what is still in the write-ahead log is
// included and nothing is torn by a writer; the copy is sealed in chunks and zipped from files,
// so a database of any size is backed up with a few megabytes of memory. The plaintext copies
// live only under temporary names (".snapshot-", ".download-", ".sealed-", ".restore-") that are
// removed when a backup ends or fails, and by remove_leftovers() after a crash.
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
  std::filesystem::path llm_config;  // the model connection file, kept outside the data directory
};

// A file removed when this goes, also when an exception passes. Move-only.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
};

// The path of the newest archive (the one written now, or one younger than a day), or
// "failed: " and the error; a failed backup leaves nothing behind, so the next round tries
// again. `desktop` is the user's desktop folder for the second copy (none: no second copy).
std::string auto_backup(Store& store, const Folders& folders,
                        const std::optional<std::filesystem::path>& desktop);

// The manual archive in a temporary file of the backups folder: fennix.db, llm_config.json,
// every regular file below reports/ and exports/, and backup.json. Throws std::runtime_error
// (its text in Chinese) when there is no database to back up or the archive cannot be written.
TemporaryFile manual_archive(Store& store, const Folders& folders);

// Writes the database of a daily or manual archive, of this format or an older one, to
// `db_path`, replacing it (and its write-ahead log) only once the copy is complete. Throws
// std::runtime_error (its text in Chinese) when the archive holds no database that opens.
// REQUIRES: nothing has the database at `db_path` open.
void restore_database(const std::filesystem::path& archive, const std::filesystem::path& db_path);

// Removes what a backup killed midway left in the backups folder: the temporary copies above
// and archives libzip had not finished. Only those untouched for an hour, or every one when
// `owner_of_all_backups` (the caller knows no other process backs up this folder now); see
// util/leftovers.h.
void remove_leftovers(const Folders& folders, bool owner_of_all_backups);

}  // namespace backup
}  // namespace fennix
