// The program's entry: where the data lives, file logging, the single desktop instance (a
// second start hands over to the running one), and the start of the server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennix::launcher {

struct AppDirs {
  std::filesystem::path base;       // folder of the executable, or the source checkout
  std::filesystem::path resources;  // where fennix/static, seed and site live
  bool packaged = false;
};

struct Options {
  bool init_only = false;
  bool portable = false;
  bool no_browser = false;
  bool site = false;
  bool help = false;                    // print the usage and start nothing
  std::optional<std::string> port;      // the argument after --port, unparsed
  std::optional<std::string> database;  // the URL after --database
  std::optional<std::string> copy_to;   // the URL after --copy-database-to
  std::vector<std::string> args;
};

Options parse_args(const std::vector<std::string>& args);

AppDirs app_dirs();
// The data directory for this run; may copy old data beside the executable into the
// per-user folder once.
std::filesystem::path resolve_data_dir(const AppDirs& dirs, const Options& options);
bool acquire_instance_lock();
// The instance's address when a desktop instance answers the ping on the port.
std::optional<std::string> _ping(int port);
// The address of a running desktop instance of this data directory, or nothing.
std::optional<std::string> existing_instance(const std::filesystem::path& data_dir);
std::vector<int> port_range();
// Polls for a (possibly still starting) instance; true when one was found and shown.
bool open_existing_when_ready(const std::filesystem::path& data_dir, bool open_browser,
                              int tries = 30);
// Rotates app.log and sends standard output and error to it for the rest of the process.
void enable_file_logging(const std::filesystem::path& data_dir,
                         const std::vector<std::string>& args);

// The whole start; the process exit code.
int main(const std::vector<std::string>& args);

}  // namespace fennix::launcher
