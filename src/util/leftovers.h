// Leftovers: the files a writer killed midway (a crash, kill -9, a power cut) leaves under its
// temporary names, a half-written copy beside the file it was to replace. Each writer names
// its own temporaries; this removes them when the program that owns the folder starts again.
// Safe from any thread; a file that cannot be removed is passed over.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace fennix::leftovers {

// How long a temporary of a live writer can go untouched: its writer writes it continuously,
// so one older than this was left by a crash.
inline constexpr double kAbandonedSeconds = 3600;

// Removes every regular file directly in `dir` whose name `is_leftover` accepts, each said as
// "<label> removed the leftover <name>". Unless `every_one` (the caller knows no other process
// writes into `dir` now), only those untouched for kAbandonedSeconds by the clock seam.
// A missing folder has none.
void remove(const std::filesystem::path& dir,
            const std::function<bool(std::string_view name)>& is_leftover, bool every_one,
            std::string_view label);

}  // namespace fennix::leftovers
