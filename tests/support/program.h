// Runs the real `tolvane` executable as a child process for integration tests: an installed
// layout (bin/ + share/tolvane/ with the checkout's resources) so that FENNIX_DATA applies, a
// private environment (home, runtime and key folders inside the test's temporary folder), and
// the child's output captured to a file, written there directly or through a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fennix::testing {

// bin/tolvane (the built `exe`) and share/tolvane/{fennix/static,seed,site} below `root`;
// returns the installed executable.
std::filesystem::path make_installed_layout(const std::filesystem::path& exe,
                                            const std::filesystem::path& root);

class Program {
 public:
  // Where the child's standard output and error go: a file, as when a desktop launcher starts
  // the program, or a terminal (a raw pseudo-terminal), as when a user starts it by hand.
  enum class Output { kFile, kTerminal };

  // `env` entries override the private environment (an empty value removes the variable).
  Program(const std::filesystem::path& exe, std::vector<std::string> args,
          const std::filesystem::path& work_dir, std::map<std::string, std::string> env = {},
          Output output = Output::kFile);
  ~Program();  // kills the child if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Everything the child printed so far (standard output and error).
  std::string output() const;
  // Waits until the output contains `text`; false after `seconds`.
  bool wait_for_output(const std::string& text, double seconds = 20) const;
  // Waits for the child to end; its exit status, or nothing after `seconds`.
  std::optional<int> wait(double seconds = 20);
  void kill_hard();

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
  std::optional<int> status_;
  std::thread terminal_reader_;  // copies the terminal's output into log_ until the child ends
};

// The private environment of a test whose temporary folder is `root`.
std::map<std::string, std::string> private_env(const std::filesystem::path& root);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace fennix::testing
