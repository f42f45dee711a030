/*
 * Implements the desktop facilities with POSIX and Linux calls. The instance lock is a file lock
 * in a folder private to the user, browser and folder opening both go through one detached start
 * of xdg-open, and the lookups fall back to a default or an empty result instead of throwing
 * errors of their own.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "server/platform.h"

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
  // The mkdir result is ignored because the folder usually exists already; this check decides.
  // lstat does not follow a symbolic link, so a link fails the directory test. Mode 0700 passes,
  // while 0775 fails because 0775 & 022 is 020.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0)
    return {};
  return dir;
}

// Starts the program detached from us (double fork, so no zombie is left behind); its output
// is discarded. False when the program could not be started.
bool spawn_detached(const char* program, const std::string& arg) {
  // Reports whether exec worked. A successful exec closes the write end, so the parent reads end
  // of file; a failed one sends a byte first. The parent must close its own write end before
  // reading, or it would never see the end.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return false;
  }
  if (pid == 0) {
    ::setsid();
    // The middle process exits at once, so the parent's waitpid returns quickly and the system
    // adopts the program.
    if (::fork() != 0) ::_exit(0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execlp(program, program, arg.c_str(), static_cast<char*>(nullptr));
    char failed = 1;
    (void)!::write(pipefd[1], &failed, 1);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::waitpid(pid, nullptr, 0);
  char failed = 0;
  bool exec_failed = ::read(pipefd[0], &failed, 1) == 1;
  ::close(pipefd[0]);
  return !exec_failed;
}

}  // namespace

bool acquire_instance_lock() {
  fs::path folder = lock_folder();
  if (folder.empty()) return true;
  fs::path path = folder / kLockName;
  // Close-on-exec matters: a started program that inherited the descriptor would keep the lock
  // after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open until exit
  // Read before close, which may change errno. Only this value means another holder; other
  // failures count as acquired.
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
  return spawn_detached("xdg-open", url);
}

bool open_folder(const fs::path& folder) {
  if (!has_display()) return false;
  return spawn_detached("xdg-open", folder.string());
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
    // An interface can be listed without an address, so the pointer is tested first. One with two
    // IPv4 addresses gives two entries, and interfaces that are down are kept with their flag
    // false.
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
