#include "services/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "store/secure.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/timefmt.h"
#include "util/zip_writer.h"
#include "version.h"

namespace fennix::backup {
namespace fs = std::filesystem;
namespace {

constexpr double kDay = 86400;

struct Archive {
  fs::path path;
  std::time_t mtime;
};

std::time_t mtime_of(const fs::path& p) {
  auto t = fs::last_write_time(p);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// backup-*.zip in the folder, newest first.
std::vector<Archive> list_archives(const fs::path& folder) {
  std::vector<Archive> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("backup-", 0) != 0 || entry.path().extension() != ".zip") continue;
    if (!entry.is_regular_file(ec)) continue;
    out.push_back({entry.path(), mtime_of(entry.path())});
  }
  std::sort(out.begin(), out.end(), [](const Archive& a, const Archive& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.path > b.path;
  });
  return out;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A consistent copy of the database in a temporary file beside the archives; removed when done.
class Snapshot {
 public:
  Snapshot(const Store& store, fs::path path) : path_(std::move(path)) {
    store.backup_to(path_.string());
  }
  ~Snapshot() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string bytes() const { return read_bytes(path_); }

 private:
  fs::path path_;
};

void copy_to_desktop(const fs::path& archive, const fs::path& desktop) {
  fs::path folder = desktop / "Fennix-资料" / "backups";
  try {
    fs::create_directories(folder);
    fs::copy_file(archive, folder / archive.filename(), fs::copy_options::overwrite_existing);
    fs::last_write_time(folder / archive.filename(), fs::last_write_time(archive));
    say("[backup] secondary copy -> " + folder.string());
  } catch (const std::exception& e) {
    say(std::string("[backup] secondary copy failed: ") + e.what());
  }
}

fs::path write_daily_archive(Store& store, const Folders& folders, const std::string& stamp) {
  fs::path archive = folders.backup_dir / ("backup-" + stamp + ".zip");
  ZipWriter out(archive);
  bool encrypted = false;
  if (fs::exists(folders.data_dir / "fennix.db")) {
    Snapshot snapshot(store, folders.backup_dir / (".snapshot-" + stamp + ".db"));
    std::string db = snapshot.bytes();
    std::string sealed = secure::protect(hash::base64_encode(db));
    encrypted = sealed.rfind(secure::kPrefix, 0) == 0;
    if (encrypted)
      out.add("fennix.db.enc", sealed);
    else
      out.add("fennix.db", db);
  }
  Json meta =
      encrypted ? Json{{"encrypted", true}, {"method", "DPAPI"}} : Json{{"encrypted", false}};
  out.add("backup_meta.json", json::dump(meta));
  for (const char* name : {"daily_analysis.json", "llm_config.json"})
    out.add_file(name, folders.data_dir / name);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders.report_dir, ec))
    out.add_file("reports/" + entry.path().filename().string(), entry.path());
  out.finish();
  say(fmt::format("[backup] {} encrypted={}", archive.filename().string(),
                  encrypted ? "True" : "False"));
  return archive;
}

}  // namespace

std::string auto_backup(Store& store, const Folders& folders,
                        const std::optional<fs::path>& desktop) {
  try {
    std::vector<Archive> old = list_archives(folders.backup_dir);
    // An archive dated in the future (a clock set back) is not "younger than a day": it must
    // not stop the backups.
    if (!old.empty()) {
      double age = std::difftime(clock().now(), old.front().mtime);
      if (age >= 0 && age < kDay) return old.front().path.string();
    }
    fs::path archive = write_daily_archive(store, folders, timefmt::local(clock().now(), "%Y%m%d"));
    int kept = 0;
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

std::string _backup_zip(Store& store, const Folders& folders) {
  ZipWriter out;
  fs::path db = folders.data_dir / "fennix.db";
  if (fs::exists(db)) {
    Snapshot snapshot(store, folders.backup_dir / (".download-" + hash::random_hex(8) + ".db"));
    out.add("fennix.db", snapshot.bytes());
  }
  for (const auto& [prefix, folder] :
       {std::pair{"reports/", folders.report_dir}, {"exports/", folders.export_dir}}) {
    std::error_code ec;
    // Symbolic links are neither followed into folders nor read as files.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string relative = fs::relative(it->path(), folder).generic_string();
      out.add_file(prefix + relative, it->path());
    }
  }
  Json info = Json::object();
  info["app"] = APP_NAME;
  info["version"] = VERSION;
  info["backed_at"] = timefmt::now();
  out.add("backup.json", json::dump(info, 1));
  return out.finish();
}

}  // namespace fennix::backup
