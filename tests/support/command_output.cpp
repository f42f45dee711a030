/*
 * Runs a shell command through a pipe and collects what it prints, and quotes paths for use in
 * such a command.
 */
#include "support/command_output.h"

#include <cstdio>

namespace fennix::testing {

std::string command_output(const std::string& command, bool with_errors) {
  std::string full = with_errors ? command + " 2>&1" : command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return "cannot run " + command + "\n";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string shell_quoted(const std::string& path) {
  std::string out = "'";
  // Closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace fennix::testing
