// The model server on this machine: whether it answers, and starting it through the launcher
// script "启动本地AI.sh" when it does not. At most one attempt per 60 s in this process (the
// attempt holds a lock, polling included) and one at a time across processes sharing the data
// directory (a byte lock on llama-start.lock).
//
// Safe to call from any thread. The background attempt is owned by the object: destroying it
// stops the polling and joins the thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fennix::services {

inline constexpr const char* kLauncherName = "启动本地AI.sh";

struct LocalModelTiming {
  int polls = 45;
  double poll_interval = 2.0;  // seconds, through the clock seam
  double retry_after = 60.0;
};

// Where the launcher is looked for, in order: FENNIX_LLAMA_DIR (else the working folder), then
// tools/local-ai below the working folder, the program's resources, the executable's folder and
// its parent, and the data directory.
std::vector<std::filesystem::path> launcher_folders(const std::filesystem::path& resources,
                                                    const std::filesystem::path& data_dir);

class LocalModel {
 public:
  LocalModel(std::filesystem::path data_dir, std::vector<std::filesystem::path> folders,
             LocalModelTiming timing = {});
  ~LocalModel();
  LocalModel(const LocalModel&) = delete;
  LocalModel& operator=(const LocalModel&) = delete;

  // True when the active configuration is not local (remote services are not probed) or its
  // /models answers 200 within `timeout` seconds.
  static bool online(double timeout = 3.0);
  // Online, or started and came up within the polls; false otherwise (never throws).
  bool ensure();
  // One `ensure` on a thread of this object's own; a second call while it runs does nothing.
  void ensure_in_background();
  // One round of the watcher: a local model whose /models does not answer within 2 s gets a
  // start attempt in the background.
  void watch();

 private:
  bool attempt();
  bool wait_until_online();

  std::filesystem::path data_dir_;
  std::vector<std::filesystem::path> folders_;
  LocalModelTiming timing_;
  std::mutex start_lock_;
  double next_attempt_ = 0;  // monotonic seconds; guarded by start_lock_
  std::atomic<bool> stopping_{false};
  std::mutex thread_lock_;
  std::thread background_;  // guarded by thread_lock_
  std::atomic<bool> background_running_{false};
};

}  // namespace fennix::services
