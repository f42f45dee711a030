// Loopback load on the real program: /api/ping requests per second over keep-alive and over
// fresh connections with many concurrent clients, each beside the same load on a static nginx
// answering the same bytes (when nginx is installed; its config is written into the build
// folder), the time from starting the program to its first answered ping (first run with
// seeding, then a warm start), and the number of shared libraries that start maps.
//
//   build/bench/server_bench [seconds-per-run=3] [program=the built tolvane]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nginx_reference.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace {
using namespace fennix::testing;
using fennix::bench::connect_to;
using fennix::bench::start_nginx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sends one ping and reads its whole answer; false when the connection failed.
bool ping(int fd, bool keep_alive) {
  // Static, so the request text is built once and not for each ping in the timed loop.
  static const std::string keep = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  static const std::string close =
      "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string& req = keep_alive ? keep : close;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the whole benchmark. A partial send counts as failed.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return false;
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // The peer closed or the read failed. That is a complete answer only when closing was asked
    // for and the headers have arrived; on a kept connection it is a failure.
    if (n <= 0) return !keep_alive && buf.find("\r\n\r\n") != std::string::npos;
    buf.append(chunk, n);
    // One read may bring only part of the headers, so the search is repeated over all that has
    // come in so far.
    size_t head = buf.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    size_t cl = buf.find("Content-Length: ");
    // A match behind the header end lies in the body and does not count.
    if (cl == std::string::npos || cl > head) return false;
    // 16 is the length of "Content-Length: ", and stoul stops at the line end. With the headers
    // ending at 100 and a length of 42, the answer is complete at 100 + 4 + 42 = 146 bytes.
    size_t len = std::stoul(buf.substr(cl + 16));
    if (buf.size() >= head + 4 + len) return true;
  }
}

// Runs one thread per client, each sending its next ping only after the last one was answered. So
// clients is also the largest number of requests open at once.
double requests_per_second(int port, int clients, bool keep_alive, double seconds) {
  std::atomic<long> done{0}, failed{0};
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      // In keep-alive mode the connection is opened once, here; in the other mode each turn of the
      // loop opens its own, and connecting is part of the cost.
      int fd = keep_alive ? connect_to(port) : -1;
      while (Clock::now() < deadline) {
        if (!keep_alive) fd = connect_to(port);
        bool ok = fd >= 0 && ping(fd, keep_alive);
        // Failures are counted apart and do not enter the rate.
        ok ? ++done : ++failed;
        // A fresh connection is used up after one ping. A kept one is replaced only after a
        // failure, so a client goes on after a dropped connection.
        if (!keep_alive || !ok) {
          if (fd >= 0) ::close(fd);
          fd = keep_alive ? connect_to(port) : -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  // The deadline is checked only between requests, so the last ones may end later. Dividing by the
  // real time keeps the rate right.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::printf("    (%ld failed requests)\n", failed.load());
  return done / elapsed;
}

// The started program is handed back through the reference and keeps running, because the caller
// needs it for the load or has to stop it.
double start_to_first_ping(const std::filesystem::path& exe, const TempDir& tmp,
                           std::map<std::string, std::string> env, int port,
                           std::unique_ptr<Program>& program) {
  auto start = Clock::now();
  program = std::make_unique<Program>(
      exe, std::vector<std::string>{"--port", std::to_string(port), "--no-browser"}, tmp.path(),
      env);
  for (;;) {
    int fd = connect_to(port);
    if (fd >= 0) {
      bool ok = ping(fd, false);
      ::close(fd);
      // An open port is not enough; the time ends with a whole answer. The 1 ms pause between
      // tries limits how exact the figure can be.
      if (ok) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shared libraries that the loader maps before the program's first line runs, as ldd
// counts them (the kernel's vDSO left out).
int libraries_at_start(const std::filesystem::path& exe) {
  std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + exe.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  int count = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, out))
    if (std::strstr(line, "linux-vdso") == nullptr) ++count;
  ::pclose(out);
  return count;
}

// What nginx answers: /api/ping with the program's own answer.
constexpr const char* kNginxPing =
    "    location = /api/ping {\n      default_type \"application/json; charset=utf-8\";\n"
    "      return 200 '{\"ok\":true,\"name\":\"Tolvane\",\"version\":\"4.58.3\",\"site\":false}';\n"
    "    }";

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  TempDir tmp;
  auto exe = make_installed_layout(argc > 2 ? argv[2] : FENNIX_EXE, tmp.path() / "inst");
  auto env = private_env(tmp.path());
  env["FENNIX_DATA"] = (tmp.path() / "data").string();
  env["FENNIX_NO_MUTEX"] = "1";

  std::printf("shared libraries mapped at start: %d\n", libraries_at_start(exe));
  std::unique_ptr<Program> program;
  int port = free_port();
  std::printf("start to first ping, fresh data directory: %.1f ms\n",
              start_to_first_ping(exe, tmp, env, port, program));
  program->kill_hard();
  port = free_port();
  std::printf("start to first ping, existing data directory: %.1f ms\n",
              start_to_first_ping(exe, tmp, env, port, program));

  int nginx_port = free_port();
  pid_t nginx = start_nginx(
      nginx_port, fs::canonical("/proc/self/exe").parent_path() / "nginx-ping", kNginxPing);
  if (nginx < 0) std::printf("(nginx is not installed: no reference figures)\n");
  for (bool keep_alive : {true, false}) {
    for (int clients : {1, 16, 64}) {
      double ours = requests_per_second(port, clients, keep_alive, seconds);
      std::printf("%s, %2d clients: %8.0f req/s", keep_alive ? "keep-alive" : "fresh conn", clients,
                  ours);
      if (nginx > 0) {
        double theirs = requests_per_second(nginx_port, clients, keep_alive, seconds);
        std::printf("   nginx %8.0f req/s   ratio %.2f", theirs, ours / theirs);
      }
      std::printf("\n");
    }
  }
  if (nginx > 0) {
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
  }
  program->kill_hard();
  return 0;
}
