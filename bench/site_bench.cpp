// The public site over a library of 100 000 signals: requests per second on the heavy public
// pages with 64 connections, each beside a static nginx answering a file of the same size, and
// the program's resident memory at its peak and once the load is over beside its idle size.
// Every request says it comes from another visitor (X-Forwarded-For), as through the site's
// proxy, so that the per-visitor limits do not refuse the load.
//
//   build/bench/site_bench [signals=100000] [seconds-per-page=3] [program=the built tolvane]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nginx_reference.h"
#include "store/store.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {
using namespace fennix::testing;
using fennix::bench::connect_to;
using fennix::bench::start_nginx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fennix::Json;

// Each client is one thread holding one connection with at most one request in flight, so this is
// also the most requests the server sees at once. Program and nginx are loaded with the same
// number, which keeps their ratio comparable.
constexpr int kClients = 64;

// One GET over a kept-alive connection; the status, or 0 when the connection failed.
int get(int fd, const std::string& path, long visitor) {
  // The visitor number becomes the last three bytes of a 10.x.x.x address: 70000 gives 1, 17 and
  // 112, so 10.1.17.112. Addresses repeat only after 16777216 numbers.
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 10." +
                          std::to_string(visitor / 65536 % 256) + "." +
                          std::to_string(visitor / 256 % 256) + "." +
                          std::to_string(visitor % 256) + "\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return 0;
  std::string buf;
  char chunk[65536];
  // An answer may arrive in several pieces, and a kept-alive connection does not close to mark its
  // end. The loop therefore gathers bytes until the blank line, then until the length the header
  // announces. A missing length counts as a failure, since the end could not be told.
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buf.append(chunk, n);
    size_t head = buf.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    size_t cl = buf.find("Content-Length: ");
    if (cl == std::string::npos || cl > head) return 0;
    // The whole answer is the header, four bytes of blank line and the body: with the blank line
    // found at 150 and a length of 1000, reading stops at 1154 bytes. The status begins at offset
    // 9, right after "HTTP/1.1 ".
    if (buf.size() >= head + 4 + std::stoul(buf.substr(cl + 16))) return std::atoi(buf.c_str() + 9);
  }
}

// The rate counts only answers with status 200; failed is a plain total, not a rate.
struct Load {
  double per_second = 0;
  long failed = 0;
};

Load load(int port, const std::string& path, double seconds) {
  // The visitor counter is shared by the threads, so no two requests of one run take the same
  // number. It starts again with each call.
  std::atomic<long> done{0}, failed{0}, visitor{0};
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&] {
      int fd = connect_to(port);
      while (Clock::now() < deadline) {
        const int status = fd >= 0 ? get(fd, path, ++visitor) : 0;
        status == 200 ? ++done : ++failed;
        // Only a broken connection is replaced. Another status, such as a refusal, counts as
        // failed but leaves the connection usable, because its answer was read to the end.
        if (status == 0) {
          if (fd >= 0) ::close(fd);
          fd = connect_to(port);
        }
      }
      if (fd >= 0) ::close(fd);
    });
  for (auto& t : threads) t.join();
  // Threads look at the deadline only between requests and may finish after it, so the rate
  // divides by the time measured after the joins, not by the seconds asked for.
  return {done / std::chrono::duration<double>(Clock::now() - start).count(), failed.load()};
}

// A field of /proc/<pid>/status in MiB.
double status_mib(pid_t pid, const char* field) {
  // The kernel gives these fields in kB; atof skips the padding and stops before the unit, so
  // 51200 kB becomes 50.0. The field name needs its colon, and a missing field or ended process
  // gives 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

void fill(const fs::path& db, int count) {
  fennix::Store store(db.string());
  Json cards = *fennix::json::read_file(FENNIX_SOURCE_DIR "/seed/opportunities.json");
  store.upsert_opportunities(cards.is_object() ? cards["opportunities"] : cards);
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore", "bilibili"};
  // Batches bound the JSON held in memory: 25000 signals go in as 10000, 10000 and 5000. The
  // number in id, url and dedupe_key keeps the otherwise alike rows distinct.
  for (int from = 0; from < count; from += 10000) {
    Json batch = Json::array();
    for (int i = from; i < std::min(count, from + 10000); ++i) {
      const std::string n = std::to_string(i);
      batch.push_back({{"id", "sig-site-" + n},
                       {"source", sources[i % 6]},
                       {"platform", sources[i % 6]},
                       {"url", "https://example.com/p/" + n},
                       {"date", "2026-11-01"},
                       {"lang", "zh"},
                       {"title", "每月手工对账和开发票太慢 #" + n},
                       {"quote", "客服工单和退款都要手工处理，愿意付费 " + n},
                       {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
                       {"signal_score", i % 89},
                       {"dedupe_key", "site-" + n}});
    }
    store.add_signals(batch);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  TempDir tmp;
  auto exe = make_installed_layout(argc > 3 ? argv[3] : FENNIX_EXE, tmp.path() / "inst");
  auto env = private_env(tmp.path());
  env["FENNIX_DATA"] = (tmp.path() / "data").string();
  // The library is filled before the program starts, and the store closes when fill returns, so
  // the program opens a finished database in its data folder.
  fill(tmp.path() / "data" / "fennix.db", count);
  const int port = free_port();
  Program program(exe, {"--site", "--port", std::to_string(port), "--no-browser"}, tmp.path(), env);
  // A negative descriptor means that the port does not accept yet; the second's pause after it
  // lets startup work settle before the idle size is read.
  for (int fd; (fd = connect_to(port)) < 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = status_mib(program.pid(), "VmRSS:");

  const int nginx_port = free_port();
  const fs::path www = tmp.path() / "nginx" / "www";
  fs::create_directories(www);
  const pid_t nginx = start_nginx(nginx_port, tmp.path() / "nginx",
                                  "    root " + (tmp.path() / "nginx" / "www").string() + ";");
  if (nginx < 0) std::printf("(nginx is not installed: no reference figures)\n");
  std::printf("%d signals, %d connections, idle resident %.1f MiB\n", count, kClients, idle);
  double peak_heap = 0;
  for (const char* path : {"/trends", "/card/opp-seed-01", "/api/public/opportunities",
                           "/api/public/generate?q=%E5%AF%B9%E8%B4%A6"}) {
    // The reference file has the size of this page's answer.
    int fd = connect_to(port);
    std::string answer;
    {
      const std::string req =
          std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      char chunk[65536];
      for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, n);
      ::close(fd);
    }
    // Only the body counts: 5200 bytes with the blank line at 196 leave 5000. The temporary stream
    // below closes at the end of its statement, so the file is complete before nginx is loaded.
    const size_t body = answer.size() - answer.find("\r\n\r\n") - 4;
    std::ofstream(www / "page") << std::string(body, 'x');
    std::atomic<bool> sampling{true};
    // Anonymous memory is sampled every 20 ms while the program is under load. Only this thread
    // touches peak_heap until the join, after which main may read it; the value carries over from
    // page to page.
    std::thread sampler([&] {
      while (sampling) {
        peak_heap = std::max(peak_heap, status_mib(program.pid(), "RssAnon:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const Load ours = load(port, path, seconds);
    sampling = false;
    sampler.join();
    std::printf("%-44s %8.0f req/s (%zu bytes)", path, ours.per_second, body);
    if (ours.failed) std::printf(" %ld failed", ours.failed);
    if (nginx > 0) {
      const Load theirs = load(nginx_port, "/page", seconds);
      std::printf("   nginx %8.0f req/s   ratio %.2f", theirs.per_second,
                  ours.per_second / theirs.per_second);
    }
    std::printf("\n");
  }
  // The comma expression sleeps three seconds before reading VmRSS, giving the program time to
  // release memory after the last page.
  std::printf(
      "resident: peak %.1f MiB (heap %.1f MiB at most), after the load %.1f MiB\n",
      status_mib(program.pid(), "VmHWM:"), peak_heap,
      (std::this_thread::sleep_for(std::chrono::seconds(3)), status_mib(program.pid(), "VmRSS:")));
  if (nginx > 0) ::kill(nginx, SIGTERM);
  return 0;
}
