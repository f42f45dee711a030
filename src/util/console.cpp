#include "util/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace fennix {
namespace {

std::mutex lines_lock;
int echo_fd = -1;  // guarded by lines_lock

// A terminal that went away (closed window, hang-up) only loses its copy of the log.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// `line` goes to the stream, `echoed` to the terminal copy.
void write_line(std::FILE* to, std::string_view line, std::string_view echoed) {
  std::string out(line);
  out += '\n';
  std::lock_guard<std::mutex> guard(lines_lock);
  std::fwrite(out.data(), 1, out.size(), to);
  std::fflush(to);
  if (echo_fd >= 0) write_all(echo_fd, std::string(echoed) + '\n');
}

}  // namespace

void say(std::string_view line) { write_line(stdout, line, line); }

void say_error(std::string_view line) { write_line(stderr, line, line); }

void say_private(std::string_view full, std::string_view masked) {
  write_line(stdout, ::isatty(STDOUT_FILENO) ? full : masked, full);
}

void echo_to(int fd) {
  std::lock_guard<std::mutex> guard(lines_lock);
  echo_fd = fd;
}

}  // namespace fennix
