// The few desktop facilities the program needs from the operating system, behind one header:
// the per-user single-instance lock, opening the default browser and a folder, and where the
// executable lives.
#pragma once

#include <filesystem>
#include <string>

namespace fennix::platform {

// Takes the per-user single-instance lock and keeps it for the life of the process; the system
// releases it when the process dies, however it dies. True when acquired, and also when the
// lock cannot be checked at all (a broken lock never blocks a start).
bool acquire_instance_lock();

// True when there is a desktop to open a browser or folder on.
bool has_display();
// Opens the address in the user's default browser, detached; false when it could not start.
bool open_browser(const std::string& url);
// Opens the folder in the desktop's file manager, detached; false when it could not start.
bool open_folder(const std::filesystem::path& folder);

// The resolved path of the running executable.
std::filesystem::path executable_path();
// The user's home folder.
std::filesystem::path home_dir();

}  // namespace fennix::platform
