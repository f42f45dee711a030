/*
 * Implements the desktop facilities with Linux and POSIX calls, environment variables and /proc.
 * Opening a browser or folder first checks for a display, then goes through spawn_detached(),
 * which learns over a pipe whether the program really started. The instance lock is a file lock
 * whose descriptor is deliberately left open, so the kernel drops it when the process ends. Most
 * failures become a plain fallback value instead of an exception.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/close_range.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/platform.h"

namespace fennix::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLockName = "Fennix_SingleInstance_v1.lock";

// A folder only this user can write: the session's runtime folder, else one of our own in /tmp
// (refused when someone else made it). Empty when there is none.
fs::path lock_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  fs::path dir = fs::temp_directory_path() / ("tolvane-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is not needed: a folder left by an earlier run is fine, and this check
  // decides. lstat does not follow a link, so a link under that name is refused as not a folder;
  // 022 covers the write bits of group and others.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0)
    return {};
  return dir;
}

}  // namespace

// Double fork, so no zombie is left behind.
bool spawn_detached(const std::vector<std::string>& argv, const fs::path& working_dir) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  // The pipe reports whether exec worked. A successful exec closes the write end, so the parent
  // reads end of file; a failure sends one byte first.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return false;
  }
  // The first child only opens the new session and forks again. It exits at once, so the parent's
  // waitpid returns promptly, and the grandchild goes on without being a session leader.
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // Nothing of ours (sockets, the database, lock files) reaches the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The descriptors above were only marked to close at exec, not closed, so the pipe can still
    // carry this failure back.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) {
      char failed = 1;
      (void)!::write(pipefd[1], &failed, 1);
      ::_exit(127);
    }
    // dup2 leaves the copies without the close-on-exec mark, so 0, 1 and 2 stay open in the new
    // program.
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvp(args[0], args.data());
    char failed = 1;
    (void)!::write(pipefd[1], &failed, 1);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::waitpid(pid, nullptr, 0);
  char failed = 0;
  // Blocks until the grandchild has run exec or failed. The parent had to close its own write end
  // before this, or end of file would never come.
  bool exec_failed = ::read(pipefd[0], &failed, 1) == 1;
  ::close(pipefd[0]);
  return !exec_failed;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Arguments are separated by zero bytes, so spaces and empty arguments survive intact. The first
  // entry is the program name, dropped below.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::optional<fs::path> desktop_dir() {
  fs::path home = home_dir();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path dirs = (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  fs::path desktop = home / "Desktop";
  std::ifstream in(dirs);
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With home "/home/u", the value "$HOME/Desk" becomes "/home/u/Desk": five characters are
    // replaced. When several lines set the key, the last usable one wins.
    if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
    // A desktop set to the home folder itself means "no desktop folder".
    if (!value.empty() && fs::path(value) != home) desktop = value;
  }
  std::error_code ec;
  if (!fs::is_directory(desktop, ec)) return std::nullopt;
  return desktop;
}

void keep_private(const fs::path& data_dir) {
  ::umask(077);
  std::error_code ec;
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The umask affects only files created later, so those already there get their mode set
  // explicitly.
  for (const char* name : {"fennix.db", "fennix.db-wal", "fennix.db-shm", "llm_config.json"}) {
    const fs::path file = data_dir / name;
    if (fs::exists(file, ec))
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::replace, ec);
  }
}

bool acquire_instance_lock() {
  fs::path folder = lock_folder();
  if (folder.empty()) return true;
  fs::path path = folder / kLockName;
  // A spawned program would otherwise inherit the descriptor and hold the lock after this process
  // ends, hence O_CLOEXEC.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open until exit
  // errno is saved before close can overwrite it. Only EWOULDBLOCK means another instance holds
  // the lock; any other error lets the start go on.
  bool held_by_other = errno == EWOULDBLOCK;
  ::close(fd);
  return !held_by_other;
}

bool has_display() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

bool open_browser(const std::string& url) {
  if (!has_display()) return false;
  return spawn_detached({"xdg-open", url});
}

bool open_folder(const fs::path& folder) {
  if (!has_display()) return false;
  return spawn_detached({"xdg-open", folder.string()});
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::temp_directory_path();
}

std::vector<Ipv4Interface> ipv4_interfaces() {
  std::vector<Ipv4Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // Interfaces without an address are listed with a null pointer, so that is tested before the
    // family. Down and loopback entries are kept with their flags, for local_ip() to skip.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* ip = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (!::inet_ntop(AF_INET, &ip->sin_addr, text, sizeof(text))) continue;
    out.push_back({it->ifa_name ? it->ifa_name : "", text, (it->ifa_flags & IFF_UP) != 0,
                   (it->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace fennix::platform
