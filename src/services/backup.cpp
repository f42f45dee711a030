/*
 * Writes database backups and restores them. A daily archive goes from a database snapshot through
 * sealing into a zip with metadata, after which older archives are pruned; a manual archive holds
 * the snapshot unsealed, along with reports and exports. Restore reads the metadata to choose how
 * to open the database, checks the result and only then swaps it in. The writers and
 * restore_database agree through entry names and the format number, so a change to either must
 * still let existing archives open.
 */
#include "services/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "store/sealed_file.h"
#include "store/secure.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/leftovers.h"
#include "util/timefmt.h"
#include "util/zip_reader.h"
#include "util/zip_writer.h"
#include "version.h"

namespace fennix::backup {
namespace fs = std::filesystem;

// The error-code overload keeps a failed delete from throwing. The path is cleared either way, so
// a second call does nothing.
void TemporaryFile::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
  path_.clear();
}

namespace {

constexpr double kDay = 86400;

struct Archive {
  fs::path path;
  std::time_t mtime;
};

// File times may count from another epoch than system time, so they are converted before being
// compared with the process clock. Throws when the time cannot be read.
std::time_t mtime_of(const fs::path& p) {
  auto t = fs::last_write_time(p);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// backup-*.zip in the folder, newest first.
std::vector<Archive> list_archives(const fs::path& folder) {
  std::vector<Archive> out;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list, as on the first backup.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("backup-", 0) != 0 || entry.path().extension() != ".zip") continue;
    if (!entry.is_regular_file(ec)) continue;
    out.push_back({entry.path(), mtime_of(entry.path())});
  }
  // Equal times fall back to the path in descending order, so the later date stamp comes first and
  // the order is fixed.
  std::sort(out.begin(), out.end(), [](const Archive& a, const Archive& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.path > b.path;
  });
  return out;
}

// The form the archive's database takes, written into its metadata: 2 seals it in chunks
// (store/sealed_file.h); an archive without a format is 1, which sealed it whole as one protected
// Base64 text.
constexpr int kFormat = 2;
// Recorded for information; restore_database goes by the entry name and the format, not by this.
constexpr const char* kMethod = "AES-256-GCM";
constexpr uint64_t kMostMetadata = 1 << 16;
// A format-1 archive is read whole, as it always was.
constexpr uint64_t kMostOldSeal = uint64_t{16} << 30;
// Every kind passed to temporary() belongs here, because remove_leftovers recognises stray files
// in the backup folder by these prefixes.
constexpr const char* kTemporaryPrefixes[] = {".snapshot-", ".download-", ".sealed-", ".restore-"};

// A temporary file of `kind` in `folder`, named so that two backups at once never share one.
TemporaryFile temporary(const fs::path& folder, const std::string& kind, const std::string& stamp,
                        const char* extension) {
  return TemporaryFile(folder / (kind + stamp + "-" + hash::random_hex(8) + extension));
}

// A consistent copy of the database under a temporary name.
TemporaryFile snapshot(const Store& store, const Folders& folders, const std::string& kind,
                       const std::string& stamp) {
  if (store.on_postgresql())
    throw std::runtime_error(
        "数据库在 PostgreSQL 上，这里不做备份：请用 PostgreSQL 自己的备份（例如每天用 pg_dump "
        "导出一份）");
  // Checked before any folder is created or any copy started, so a moved data folder is reported
  // instead of backed up as something else.
  if (!fs::exists(folders.data_dir / "fennix.db"))
    throw std::runtime_error("没有找到数据库文件 " + (folders.data_dir / "fennix.db").string() +
                             "：数据文件夹可能被移走或删除了；请确认它还在，然后重启程序再备份");
  fs::create_directories(folders.backup_dir);
  TemporaryFile copy = temporary(folders.backup_dir, kind, stamp, ".db");
  store.backup_to(copy.path().string());
  return copy;
}

// Catches its own failures: the main archive is already complete, and a missing or full desktop
// folder must not make auto_backup report failure.
void copy_to_desktop(const fs::path& archive, const fs::path& desktop) {
  fs::path folder = desktop / "Fennix-资料" / "backups";
  try {
    fs::create_directories(folder);
    fs::copy_file(archive, folder / archive.filename(), fs::copy_options::overwrite_existing);
    // The copy takes the archive's time, so both show when the backup was made.
    fs::last_write_time(folder / archive.filename(), fs::last_write_time(archive));
    say("[backup] secondary copy -> " + folder.string());
  } catch (const std::exception& e) {
    say(std::string("[backup] secondary copy failed: ") + e.what());
  }
}

// Snapshot first, then seal, then zip, so the live database is read only during the snapshot. When
// seal_file answers false, the plain copy goes in under another entry name, and that name is what
// tells restore_database whether to open a seal.
fs::path write_daily_archive(Store& store, const Folders& folders, const std::string& stamp) {
  TemporaryFile plain = snapshot(store, folders, ".snapshot-", stamp);
  TemporaryFile sealed = temporary(folders.backup_dir, ".sealed-", stamp, ".enc");
  const bool encrypted = secure::seal_file(plain.path(), sealed.path());
  Json meta = {{"encrypted", encrypted}};
  if (encrypted) {
    plain.remove();  // no plaintext copy outlives the seal
    meta["method"] = kMethod;
    meta["chunk_size"] = secure::kSealedChunk;
  }
  meta["format"] = kFormat;
  // The stamp auto_backup passes holds only the day, so a second archive on one day takes the same
  // name.
  fs::path archive = folders.backup_dir / ("backup-" + stamp + ".zip");
  ZipWriter out(archive);
  if (encrypted)
    out.add_file("fennix.db.enc", sealed.path(), false);
  else
    out.add_file("fennix.db", plain.path());
  out.add("backup_meta.json", json::dump(meta));
  out.add_file("daily_analysis.json", folders.data_dir / "daily_analysis.json");
  out.add_file("llm_config.json", folders.llm_config);
  // A report folder that does not exist yet adds no entries and does not fail the backup.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders.report_dir, ec))
    out.add_file("reports/" + entry.path().filename().string(), entry.path());
  out.finish();
  say(fmt::format("[backup] {} encrypted={}", archive.filename().string(),
                  encrypted ? "True" : "False"));
  return archive;
}

// The database of a format-1 archive: the protected Base64 text of the whole file.
void open_old_seal(const ZipReader& zip, const fs::path& plain) {
  std::string text = *zip.read("fennix.db.enc", kMostOldSeal);
  std::string opened = secure::unprotect(text);
  std::optional<std::string> db;
  // Text that still carries the protection prefix was not opened, so it is not decoded. That case
  // and invalid Base64 both leave db empty and share the error below.
  if (!opened.starts_with(secure::kPrefix)) db = hash::base64_decode(opened);
  if (!db)
    throw std::runtime_error(
        "这份备份的数据库打不开：它是用另一台电脑或另一个用户的密钥加密的，或文件已损坏");
  std::ofstream out(plain, std::ios::binary | std::ios::trunc);
  out.write(db->data(), static_cast<std::streamsize>(db->size()));
  // Closing flushes the last bytes, so the check after it also catches a disk that fills up at the
  // end.
  out.close();
  if (!out) throw std::runtime_error("无法写入 " + plain.string() + "：请检查磁盘空间和写入权限");
}

bool is_sqlite_file(const fs::path& path) {
  // The length is given because the header is 15 characters plus a zero byte; without it the view
  // would stop at the zero and compare 15 bytes.
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::ifstream in(path, std::ios::binary);
  std::string head(kHeader.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 16 bytes fails on the count, so an empty one is rejected too.
  return in.gcount() == static_cast<std::streamsize>(kHeader.size()) && head == kHeader;
}

}  // namespace

// Returns the path of the current archive, new or existing, or text starting with "failed: ";
// standard exceptions do not reach the caller, who must look at the text.
std::string auto_backup(Store& store, const Folders& folders,
                        const std::optional<fs::path>& desktop) {
  try {
    std::vector<Archive> old = list_archives(folders.backup_dir);
    // An archive dated in the future (a clock set back) is not "younger than a day": it must
    // not stop the backups.
    if (!old.empty()) {
      double age = std::difftime(clock().now(), old.front().mtime);
      // An archive 86399 s old is returned as it is; at 86400 s, or at -10 s, a new one is
      // written.
      if (age >= 0 && age < kDay) return old.front().path.string();
    }
    fs::path archive = write_daily_archive(store, folders, timefmt::local(clock().now(), "%Y%m%d"));
    int kept = 0;
    // Pruning comes after the write, so a failed backup deletes nothing. The list is newest first
    // and was read before the write, so kKeepOld earlier archives stay beside the new one: if it
    // were 3, the fourth and older would go.
    for (const Archive& a : old) {
      if (a.path == archive) continue;  // rewritten just now under the same name
      if (++kept > kKeepOld) {
        std::error_code ec;
        fs::remove(a.path, ec);
      }
    }
    if (desktop) copy_to_desktop(archive, *desktop);
    return archive.string();
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

// The caller owns the returned temporary file and must keep the object until the archive has been
// sent. The database goes in unsealed, so restoring it needs no key from the machine that wrote
// it.
TemporaryFile manual_archive(Store& store, const Folders& folders) {
  const std::string stamp = timefmt::now("%Y%m%d-%H%M%S");
  TemporaryFile db = snapshot(store, folders, ".download-", stamp);
  TemporaryFile archive = temporary(folders.backup_dir, ".download-", stamp, ".zip");
  ZipWriter out(archive.path());
  out.add_file("fennix.db", db.path());
  out.add_file("llm_config.json", folders.llm_config);
  for (const auto& [prefix, folder] :
       {std::pair{"reports/", folders.report_dir}, {"exports/", folders.export_dir}}) {
    std::error_code ec;
    // Symbolic links are neither followed into folders nor read as files.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Subfolders are kept, with forward slashes as zip names need: a/b.html under the report
      // folder becomes reports/a/b.html.
      std::string relative = fs::relative(it->path(), folder).generic_string();
      out.add_file(prefix + relative, it->path());
    }
  }
  Json info = Json::object();
  info["app"] = APP_NAME;
  info["version"] = VERSION;
  info["backed_at"] = timefmt::now();
  out.add("backup.json", json::dump(info, 1));
  // Finish before returning, so that the caller gets a complete zip.
  out.finish();
  return archive;
}

// The database must be closed while this runs. All opening and checking is done on a temporary
// file, so an archive that is damaged, too new or sealed with another key throws while the current
// database is still in place.
void restore_database(const fs::path& archive, const fs::path& db_path) {
  ZipReader zip(archive);
  const std::optional<std::string> meta_text = zip.read("backup_meta.json", kMostMetadata);
  const Json meta = meta_text ? json::parse(*meta_text).value_or(Json::object()) : Json::object();
  // Missing, unreadable or non-integer metadata counts as format 1. Manual archives land here too,
  // as they have no backup_meta.json, but their plain fennix.db is extracted without regard to the
  // format.
  const int format =
      meta.is_object() && meta.contains("format") && meta["format"].is_number_integer()
          ? meta["format"].get<int>()
          : 1;
  if (format > kFormat)
    throw std::runtime_error("这份备份来自更新版本的程序（格式 " + std::to_string(format) +
                             "）：请先把程序升级到新版本再恢复");
  const fs::path folder = db_path.parent_path();
  fs::create_directories(folder);
  // Placed in the database's own folder so that the final rename stays on one file system and
  // replaces the file without copying.
  TemporaryFile restored = temporary(folder, ".restore-", timefmt::now("%Y%m%d-%H%M%S"), ".db");
  if (zip.has("fennix.db.enc")) {
    if (format >= 2) {
      TemporaryFile sealed = temporary(folder, ".sealed-", "restore", ".enc");
      zip.extract("fennix.db.enc", sealed.path());
      // Only opening the seal is wrapped: an extraction error keeps its own message and is not
      // reported as a wrong key.
      try {
        secure::open_file(sealed.path(), restored.path());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("这份备份的数据库打不开：它是用另一台电脑或另一个用户"
                                             "的密钥加密的，或文件已损坏（") +
                                 e.what() + "）");
      }
    } else {
      open_old_seal(zip, restored.path());
    }
  } else if (zip.has("fennix.db")) {
    zip.extract("fennix.db", restored.path());
  } else {
    throw std::runtime_error(
        "这份压缩包里没有数据库：请选择程序写的 backup-*.zip 或 Fennix备份-*.zip");
  }
  // The last check before the current database is touched. It looks at the header only, not at the
  // pages behind it.
  if (!is_sqlite_file(restored.path()))
    throw std::runtime_error("备份里的数据库已损坏：请换一份更早的备份再试");
  // A write-ahead log left from the replaced database would be replayed into the restored one.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(db_path.string() + suffix, ec);
  }
  // After the rename the temporary path no longer exists, so cleaning it up later cannot remove
  // the restored database.
  fs::rename(restored.path(), db_path);
}

void remove_leftovers(const Folders& folders, bool owner_of_all_backups) {
  leftovers::remove(
      folders.backup_dir,
      [](std::string_view name) {
        // The dot after "zip" matters: "backup-x.zip.part" is a leftover, while the finished
        // "backup-x.zip" does not match and is kept.
        if (name.starts_with("backup-") && name.find(".zip.") != std::string_view::npos)
          return true;
        return std::any_of(std::begin(kTemporaryPrefixes), std::end(kTemporaryPrefixes),
                           [&](const char* prefix) { return name.starts_with(prefix); });
      },
      owner_of_all_backups, "[backup]");
}

}  // namespace fennix::backup
