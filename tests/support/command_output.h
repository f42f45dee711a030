// Runs a command of the machine (a renderer, a reader, a parser a user's tool would use) and
// returns what it printed, for tests that check an output the way its real client reads it.
#pragma once

#include <string>

namespace fennix::testing {

// The standard output of `command` run by the shell, with its standard error after it when
// `with_errors`; a failed start adds a line saying so. The exit status is not checked.
std::string command_output(const std::string& command, bool with_errors = false);

// `path` quoted for the shell.
std::string shell_quoted(const std::string& path);

}  // namespace fennix::testing
