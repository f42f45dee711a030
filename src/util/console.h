// The program's log: plain lines on standard output (the log file in a packaged run), each
// flushed as it is written. When the output went to the log file but the program was started
// from a terminal, every line is shown on that terminal too. Safe from any thread; a line is
// never interleaved with another.
#pragma once

#include <string_view>

namespace fennix {

void say(std::string_view line);
// The same on standard error.
void say_error(std::string_view line);
// A line that holds a secret: a terminal shows `full`, a log file gets `masked`.
void say_private(std::string_view full, std::string_view masked);

// Shows every later line on `fd` as well (the terminal, kept open after standard output went
// to the log file); -1 stops it. The descriptor stays open for the life of the process.
void echo_to(int fd);

}  // namespace fennix
