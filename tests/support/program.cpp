/*
 * Prepares an installed folder tree and an isolated environment, and runs a program in them with
 * posix_spawn. The child's output ends up in a log file, which output() and wait_for_output() read
 * back; in terminal mode a thread copies the pseudo-terminal into that file. wait() collects the
 * child and stores its status, and the stored status keeps kill_hard() and the destructor from
 * signalling a process id that is no longer the child's.
 */
#include "support/program.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
#include "util/endpoints.h"
#include "util/json.h"

extern char** environ;

namespace fennix::testing {
namespace fs = std::filesystem;

// Expects a root not laid out before: creating a directory symlink that already exists throws.
fs::path make_installed_layout(const fs::path& exe, const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::path installed = root / "bin" / "tolvane";
  std::error_code ec;
  // A hard link when the build tree is on the same disk, else a copy; never a symlink, since
  // the program finds its resources from its own resolved location.
  fs::create_hard_link(exe, installed, ec);
  if (ec) fs::copy_file(exe, installed, fs::copy_options::overwrite_existing);
  fs::path share = root / "share" / "tolvane";
  fs::create_directories(share / "fennix");
  fs::path src = FENNIX_SOURCE_DIR;
  fs::create_directory_symlink(src / "fennix" / "static", share / "fennix" / "static");
  fs::create_directory_symlink(src / "seed", share / "seed");
  fs::create_directory_symlink(src / "site", share / "site");
  return installed;
}

// An empty value here is an instruction to Program's constructor to remove that variable from the
// child's environment. The map has an effect only when it is passed to that constructor.
std::map<std::string, std::string> private_env(const fs::path& root) {
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  // Runtime folders are expected to be accessible to their owner alone, so the permissions are
  // replaced, whatever the umask gave.
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // A program that a test does not point elsewhere reaches no outside service: every one is at
  // a local port where nothing listens.
  Json offline = Json::object();
  for (const std::string& name : endpoints::names()) offline[name] = "http://127.0.0.1:9";
  fs::path endpoints_file = root / "offline-endpoints.json";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a child can read it.
  std::ofstream(endpoints_file) << json::dump(offline);
  return {
      {"FENNIX_ENDPOINTS", endpoints_file.string()},
      {"HOME", (root / "home").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"XDG_DATA_HOME", (root / "home" / ".local" / "share").string()},
      {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
      {"FENNIX_KEY_FILE", (root / "secret.key").string()},
      {"LOCALAPPDATA", ""},
      {"FENNIX_DATA", ""},
      {"FENNIX_NO_MUTEX", ""},
      {"FENNIX_SITE", ""},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"http_proxy", ""},
      {"https_proxy", ""},
      {"HTTP_PROXY", ""},
      {"HTTPS_PROXY", ""},
      {"ALL_PROXY", ""},
      {"all_proxy", ""},
  };
}

namespace {

struct Terminal {
  int master = -1;
  int slave = -1;
};

// A pseudo-terminal in raw mode, so the child's lines arrive as written (no "\r\n").
Terminal open_terminal() {
  Terminal t;
  t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {0};
  // The other side can be opened only after grantpt and unlockpt have succeeded.
  if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0 ||
      ::ptsname_r(t.master, name, sizeof(name)) != 0)
    throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  // O_NOCTTY keeps this from becoming the test process's controlling terminal, and O_CLOEXEC keeps
  // the descriptor itself out of spawned programs.
  t.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.slave < 0)
    throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(errno));
  termios mode{};
  ::tcgetattr(t.slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(t.slave, TCSANOW, &mode);
  return t;
}

// Reads until the last holder of the terminal's other side has closed it.
void copy_terminal(int master, const fs::path& log) {
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    // On Linux the read fails with EIO once the other side is fully closed, so an error is a
    // normal end here, just like 0.
    if (n <= 0) break;
    // Reading goes on even if the log could not be opened; otherwise the child would block once
    // the terminal's buffer was full.
    if (out >= 0) (void)!::write(out, buf, static_cast<size_t>(n));
  }
  if (out >= 0) ::close(out);
  ::close(master);
}

}  // namespace

Program::Program(const fs::path& exe, std::vector<std::string> args, const fs::path& work_dir,
                 std::map<std::string, std::string> env, Output output) {
  // Numbers the logs within this process, so several programs can share one work folder:
  // program-1.log, program-2.log.
  static int counter = 0;
  log_ = work_dir / ("program-" + std::to_string(++counter) + ".log");
  // Starts from this process's own environment and then applies env on top. Splitting at the first
  // "=" keeps later ones in the value: "A=b=c" gives A and "b=c".
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v.empty())
      merged.erase(k);
    else
      merged[k] = v;
  }
  std::vector<std::string> env_text;
  for (auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  // These pointers refer into env_text, which must be complete first, as growing it could move the
  // strings, and must live until posix_spawn returns.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe_text = exe.string();
  std::vector<char*> argv{exe_text.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Terminal terminal;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::kTerminal) {
    terminal = open_terminal();
    // The duplicate does not inherit close-on-exec, so the child keeps the terminal only as its
    // output descriptors.
    posix_spawn_file_actions_adddup2(&actions, terminal.slave, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order they were added, so descriptor 1 must be set up before it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, exe_text.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (terminal.slave >= 0) {
    ::close(terminal.slave);  // the child holds its own copy; its end closes the terminal
    if (rc == 0) {
      // From here the thread owns the master descriptor and closes it when the copying ends.
      terminal_reader_ = std::thread(copy_terminal, terminal.master, log_);
    } else {
      ::close(terminal.master);
    }
  }
  // posix_spawn returns the error number instead of setting errno. No reader thread has been
  // started on this path, so throwing from the constructor leaves none unjoined.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

Program::~Program() {
  if (!status_) {
    kill_hard();
  }
  // Joined after the kill, because the reader finishes only when the terminal's other side is
  // closed.
  if (terminal_reader_.joinable()) terminal_reader_.join();
}

std::string Program::output() const { return read_file(log_); }

// Reads the whole log again every 20 ms and does not notice the child ending, so a text that never
// appears costs the full time.
bool Program::wait_for_output(const std::string& text, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A child can be collected only once, so later calls return the stored status.
std::optional<int> Program::wait(double seconds) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit code is kept as it is, and a signal is added to 128 as shells do: SIGKILL, 9,
      // gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void Program::kill_hard() {
  // The pid test matters because kill() with 0 or -1 would signal a whole group of processes
  // instead of one child.
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Collects the killed child so that it does not stay a zombie, and records its status.
  wait(10);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. It is released
  // before returning, so another process could take it first.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace fennix::testing
