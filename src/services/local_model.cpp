/*
 * Starts the model server on this machine and waits until it answers. watch() makes a short probe
 * and, when it fails, has ensure() run on a background thread; ensure() probes again, applies the
 * retry delay and calls attempt(), which launches the script and polls. start_lock_ is held
 * through the polling, while thread_lock_ guards the thread object, and the background thread
 * never takes thread_lock_, so joining under it cannot deadlock.
 */
#include "services/local_model.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "ai/llm.h"
#include "platform/platform.h"
#include "util/clock.h"
#include "util/console.h"

namespace fennix::services {
namespace fs = std::filesystem;
namespace {

// Holds the first byte of llama-start.lock for its life; `held` is false when another process
// has it.
class StartFileLock {
 public:
  explicit StartFileLock(const fs::path& path) {
    // O_CLOEXEC matters: the lock belongs to the open file description, so a launcher that
    // inherited the descriptor would keep it locked after this object is gone.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Zeroed because the F_OFD_ commands demand l_pid to be 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    // Open-file-description locks also keep two attempts of this process apart.
    held_ = ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  ~StartFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

fs::path find_launcher(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::path candidate = folder / kLauncherName;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace

std::vector<fs::path> launcher_folders(const fs::path& resources, const fs::path& data_dir) {
  // With the error code, an unreadable working folder gives an empty path instead of an exception,
  // and its tools entry becomes relative.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  const char* llama_dir = std::getenv("FENNIX_LLAMA_DIR");
  fs::path exe_dir = platform::executable_path().parent_path();
  fs::path tools = fs::path("tools") / "local-ai";
  return {
      llama_dir ? fs::path(llama_dir) : cwd, cwd / tools,     resources / tools, exe_dir / tools,
      exe_dir.parent_path() / tools,         data_dir / tools};
}

LocalModel::LocalModel(fs::path data_dir, std::vector<fs::path> folders, LocalModelTiming timing)
    : data_dir_(std::move(data_dir)), folders_(std::move(folders)), timing_(timing) {}

// The flag goes first so that polling ends after the current sleep and probe; otherwise the join
// could last through 45 sleeps of 2 s, 90 s plus the probes.
LocalModel::~LocalModel() {
  stopping_ = true;
  std::lock_guard lock(thread_lock_);
  if (background_.joinable()) background_.join();
}

bool LocalModel::online(double timeout) {
  llm::ModelConfig cfg = llm::active();
  if (cfg.provider != "local") return true;
  return llm::list_models(cfg, timeout).has_value();
}

bool LocalModel::ensure() {
  try {
    if (online()) return true;
    std::lock_guard lock(start_lock_);
    const double now = clock().monotonic();
    if (now < next_attempt_) return false;
    // Set before the attempt, so a failure or an exception also uses up the turn: an attempt begun
    // at 100 s blocks others until 160 s.
    next_attempt_ = now + timing_.retry_after;
    return attempt();
  } catch (const std::exception& e) {
    say(std::string("local-ai start failed: ") + e.what());
    return false;
  }
}

// REQUIRES: start_lock_ held. The file lock is a local, so it lasts until the polling ends.
bool LocalModel::attempt() {
  StartFileLock file_lock(data_dir_ / "llama-start.lock");
  if (!file_lock.held()) return false;
  fs::path launcher = find_launcher(folders_);
  if (launcher.empty()) {
    // The watcher asks again every minute; a machine without a local model says so once.
    static std::once_flag told;
    std::call_once(told, [] { say("local-ai launcher not found"); });
    return false;
  }
  if (!platform::spawn_detached({"sh", launcher.string()}, launcher.parent_path())) {
    say("local-ai start failed: " + launcher.string() + " 无法启动");
    return false;
  }
  return wait_until_online();
}

bool LocalModel::wait_until_online() {
  for (int i = 0; i < timing_.polls && !stopping_; ++i) {
    clock().sleep(timing_.poll_interval);
    if (online()) return true;
  }
  return false;
}

void LocalModel::ensure_in_background() {
  std::lock_guard lock(thread_lock_);
  if (stopping_ || background_running_) return;
  // Needed before the assignment below: assigning to a joinable std::thread ends the program.
  if (background_.joinable()) background_.join();  // the last attempt has ended
  // Set here and not in the thread, so a second call cannot slip in before the thread runs.
  background_running_ = true;
  background_ = std::thread([this] {
    ensure();
    background_running_ = false;
  });
}

void LocalModel::watch() {
  constexpr double kWatchProbeSeconds = 2.0;
  if (!online(kWatchProbeSeconds)) ensure_in_background();
}

}  // namespace fennix::services
