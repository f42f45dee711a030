// The daily backup of a large database: its time beside the sqlite3 shell's ".backup" of the same
// file (or SQLite's online backup from this process when the shell is missing), the restore, and
// the process's peak memory. The database is filled by a child process, so that its memory is not
// counted. Usage: build/bench/backup_bench [megabytes=256] [folder=a temporary one]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/backup.h"
#include "store/sqlite.h"
#include "store/connection.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/hash.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// The largest anonymous (heap) resident size seen while it lives, sampled every 20 ms. The peak
// resident size also counts the database's pages mapped from the file, which the system may
// drop at any time.
class HeapPeak {
 public:
  HeapPeak()
      : sampler_([this] {
          while (!done_) {
            peak_ = std::max(peak_.load(), status_mib("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~HeapPeak() { stop(); }
  double stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread sampler_;
};

// Rows of 4 KiB hex text until the file holds `megabytes`, in a child process.
void fill(const fs::path& db_path, long long megabytes) {
  pid_t child = fork();
  if (child == 0) {
    fennix::Store store(db_path.string());
    fennix::sqlite::Database db = fennix::store::connect(store);
    db.exec("CREATE TABLE IF NOT EXISTS filler (id INTEGER PRIMARY KEY, body TEXT)");
    const long long rows = megabytes * 1024 / 4;
    for (long long done = 0; done < rows;) {
      fennix::sqlite::Transaction tx(db);
      for (int i = 0; i < 10000 && done < rows; ++i, ++done)
        db.run("INSERT INTO filler (body) VALUES (?)", fennix::hash::random_hex(4096));
      tx.commit();
    }
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

bool same_files(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
  while (x && y) {
    x.read(bx.data(), bx.size());
    y.read(by.data(), by.size());
    if (x.gcount() != y.gcount() || bx.compare(0, x.gcount(), by, 0, y.gcount()) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 256;
  fennix::testing::TempDir tmp;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : tmp.path();
  fennix::testing::ScopedEnv key("FENNIX_KEY_FILE", (root / "key" / "secret.key").string());
  const fennix::backup::Folders folders{root / "data", root / "data" / "reports",
                                        root / "data" / "exports", root / "data" / "backups",
                                        root / "llm_config.json"};
  for (const fs::path& dir : {folders.report_dir, folders.export_dir, folders.backup_dir})
    fs::create_directories(dir);
  const fs::path db = folders.data_dir / "fennix.db";
  auto start = Clock::now();
  fill(db, megabytes);
  std::printf("database: %.0f MiB, filled in %.1f s\n", fs::file_size(db) / 1048576.0,
              seconds_since(start));

  const fs::path reference = root / "reference.db";
  start = Clock::now();
  const std::string shell =
      "sqlite3 '" + db.string() + "' \".backup '" + reference.string() + "'\"";
  const bool with_shell = std::system("command -v sqlite3 >/dev/null") == 0;
  if (with_shell)
    std::system(shell.c_str());
  else
    fennix::sqlite::Database(db.string()).backup_to(reference.string());
  const double reference_s = seconds_since(start);

  fennix::Store store(db.string());
  start = Clock::now();
  HeapPeak backup_heap;
  const std::string archive = fennix::backup::auto_backup(store, folders, std::nullopt);
  const double backup_s = seconds_since(start);
  const double backup_peak = peak_mib(), backup_heap_peak = backup_heap.stop();
  start = Clock::now();
  HeapPeak restore_heap;
  const fs::path restored = root / "restored" / "fennix.db";
  fennix::backup::restore_database(archive, restored);
  const double restore_s = seconds_since(start);
  const double restore_heap_peak = restore_heap.stop();

  std::printf("reference (%s): %.1f s\n", with_shell ? "sqlite3 .backup" : "online backup",
              reference_s);
  std::printf("daily backup: %.1f s, archive %.0f MiB (%s)\n", backup_s,
              fs::file_size(archive) / 1048576.0, archive.c_str());
  std::printf("restore: %.1f s, identical to the reference: %s\n", restore_s,
              same_files(restored, reference) ? "yes" : "NO");
  std::printf("peak heap: %.1f MiB in the backup, %.1f MiB in the restore\n", backup_heap_peak,
              restore_heap_peak);
  std::printf(
      "peak resident with the database's memory map: %.1f MiB after the backup, %.1f MiB "
      "after the restore\n",
      backup_peak, peak_mib());
  return 0;
}
