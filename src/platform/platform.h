// The few desktop facilities the program needs from the operating system, behind one header:
// the per-user single-instance lock, opening the default browser and a folder, where the
// executable lives, and the machine's network addresses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennix::platform {

// Takes the per-user single-instance lock and keeps it for the life of the process; the system
// releases it when the process dies, however it dies. True when acquired, and also when the
// lock cannot be checked at all (a broken lock never blocks a start).
bool acquire_instance_lock();

// Keeps what the program stores to the user alone: every file and folder it creates from now on
// is readable by the user only, and the data folder, with the database files already in it,
// is made so too (a folder made by an older version was open to every local account).
// Failures are ignored: a folder on a file system without modes still works.
void keep_private(const std::filesystem::path& data_dir);

// True when there is a desktop to open a browser or folder on.
bool has_display();
// Opens the address in the user's default browser, detached; false when it could not start.
bool open_browser(const std::string& url);
// Opens the folder in the desktop's file manager, detached; false when it could not start.
bool open_folder(const std::filesystem::path& folder);

// Bounds the allocator's arenas: its default of eight per core keeps much freed memory in each
// arena a short connection thread used. Call at start, before the threads.
void bound_allocator_arenas();
// Hands the memory freed since back to the operating system, at most once every two seconds
// whoever calls, so it is cheap to call after every request.
void return_free_memory();

// Starts argv[0] (searched on PATH) with the rest as its arguments, detached from us (its own
// session, output discarded, no inherited descriptors), in `working_dir` when one is given;
// false when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir = {});

// The arguments this process was started with, without the program name.
std::vector<std::string> own_arguments();

// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop) when it
// exists.
std::optional<std::filesystem::path> desktop_dir();

// The resolved path of the running executable.
std::filesystem::path executable_path();
// The user's home folder.
std::filesystem::path home_dir();

// One IPv4 address of one of the machine's network interfaces.
struct Ipv4Interface {
  std::string name;     // "eth0", "wlan0", …
  std::string address;  // dotted quad
  bool up = false;
  bool loopback = false;
};
// Every IPv4 interface address in the system's order, read from the system's own table (no
// network traffic); empty when it cannot be read.
std::vector<Ipv4Interface> ipv4_interfaces();

// The address other devices on the local network reach this machine at, chosen from its
// interfaces without any network traffic: the first up, non-loopback IPv4 address in a private
// range (10/8, 172.16/12, 192.168/16), else the first other up, non-loopback one, else
// "127.0.0.1".
std::string local_ip();
std::string local_ip(const std::vector<Ipv4Interface>& interfaces);

}  // namespace fennix::platform
