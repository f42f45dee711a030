// The program's log: plain lines on standard output (the log file in a packaged run), each
// flushed as it is written. Safe from any thread; a line is never interleaved with another.
#pragma once

#include <string_view>

namespace fennix {

void say(std::string_view line);

}  // namespace fennix
