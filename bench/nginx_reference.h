// What the server benchmarks measure against: a loopback client connection and a static nginx
// started from a config of our own, so that a figure is read beside the same load on nginx in
// the same run. Header-only; the benchmarks are single programs.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fennix::bench {

// A connection to 127.0.0.1:`port` with Nagle's delay off; -1 when nothing answers.
inline int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  return fd;
}

// nginx on 127.0.0.1:`port` with `server` as the body of its one server block (a `root` or a
// `location`), its config, pid and logs in `dir`; waits until it accepts. -1 when nginx is not
// installed.
inline pid_t start_nginx(int port, const std::filesystem::path& dir, const std::string& server) {
  const char* nginx = "/usr/sbin/nginx";
  if (::access(nginx, X_OK) != 0) return -1;
  std::filesystem::create_directories(dir / "logs");
  std::ofstream(dir / "nginx.conf")
      // Workers started by root run as nobody, who may not read a private temporary folder.
      << (::getuid() == 0 ? "user root;\n" : "") << "worker_processes auto;\ndaemon off;\npid "
      << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "logs" / "error.log").string()
      << " warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
      << "  keepalive_requests 1000000;\n  client_body_temp_path " << dir.string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n"
      << server << "\n  }\n}\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    const std::string prefix = dir.string() + "/", conf = (dir / "nginx.conf").string();
    ::execl(nginx, nginx, "-p", prefix.c_str(), "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

}  // namespace fennix::bench
