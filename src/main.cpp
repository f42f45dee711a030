#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "site/site_routes.h"
#include "start/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fennix::site::install_site_routes();
  int code = fennix::launcher::main(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker and connection threads are daemons: they end with the process, never joined.
  std::_Exit(code);
}
