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

void write_line(std::FILE* to, std::string_view line) {
  std::string out(line);
  out += '\n';
  std::lock_guard<std::mutex> guard(lines_lock);
  std::fwrite(out.data(), 1, out.size(), to);
  std::fflush(to);
  if (echo_fd >= 0) write_all(echo_fd, out);
}

}  // namespace

void say(std::string_view line) { write_line(stdout, line); }

void say_error(std::string_view line) { write_line(stderr, line); }

void echo_to(int fd) {
  std::lock_guard<std::mutex> guard(lines_lock);
  echo_fd = fd;
}

}  // namespace fennix
