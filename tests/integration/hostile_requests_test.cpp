// The real program against requests that other web pages, broken clients and attackers send:
// each one gets its status, the program goes on answering, and nothing is stored; after a
// burst of requests the idle program holds only a few database descriptors. Then a program
// killed in the middle of a scan: after a restart no scan reads as running and the database is
// intact.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "store/sqlite.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = make_installed_layout(FENNIX_EXE, tmp_.path() / "inst");
    env_ = private_env(tmp_.path());
    env_["FENNIX_DATA"] = (tmp_.path() / "data").string();
    // The variable is copied when SetUp runs. An override created later, inside a test body, has
    // to be copied into env_ again before start().
    if (const char* endpoints = std::getenv("FENNIX_ENDPOINTS"))
      env_["FENNIX_ENDPOINTS"] = endpoints;
  }

  void start() {
    port_ = free_port();
    // On a restart the new process is launched before the assignment destroys the old Program
    // object, so the old process must already be dead or both would use the same data directory.
    program_ = std::make_unique<Program>(
        exe_, std::vector<std::string>{"--port", std::to_string(port_), "--no-browser"},
        tmp_.path(), env_);
    httplib::Client client("127.0.0.1", port_);
    // A response of whatever status ends the wait; only a failed request is retried. After 1000
    // tries, about ten seconds of sleeping, the loop gives up silently and the test's first
    // request fails instead.
    for (int i = 0; i < 1000 && !client.Get("/api/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // A connection to the program from `from`, another loopback address, which the program counts
  // as another client.
  int connect_from(const char* from) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  }

  // Sends the bytes on a new connection (then, when asked, closes the sending side) and
  // returns everything the program answers until it closes the connection.
  std::string raw(const std::string& bytes, bool half_close = false) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    timeval tv{60, 0};  // the sanitizer builds on a busy machine read 64 MiB slowly
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer;
  }

  // A request that gets no response yields a default Json, so the caller's comparison fails. A
  // body that is not JSON makes parse throw.
  Json get_json(const std::string& path) const {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get(path);
    return res ? Json::parse(res->body) : Json();
  }

  // Members are destroyed in reverse order, so program_ goes before the directory its process
  // works in. Keep tmp_ first.
  TempDir tmp_;
  fs::path exe_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::unique_ptr<Program> program_;
};

// The extra headers are spliced in directly before Content-Length, so each one passed must end
// with its own CRLF. Connection: close lets raw() finish as soon as the answer is complete.
std::string post(const std::string& host, const std::string& path, const std::string& body,
                 const std::string& extra_headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(RunningProgram, HostileRequestsGetTheirStatusAndChangeNothing) {
  start();
  const std::string h = host();
  const std::string pwn = R"({"settings": {"brand_name": "Pwned", "lan_enabled": "1"}})";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto long_brand = [](size_t chars) {
    return R"({"settings": {"brand_name": ")" + std::string(chars, 'a') + R"("}})";
  };
  std::string wide = "{";
  for (int i = 0; i < 5000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 1";
  wide += "}";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool half_close = false;
    std::string says = "";  // part of the message, when it matters
  };
  const std::vector<Case> cases = {
      {"cross-site settings", post(h, "/api/settings", pwn, "Origin: https://evil.example\r\n"),
       403},
      {"cross-site fetch metadata", post(h, "/api/settings", pwn, "Sec-Fetch-Site: cross-site\r\n"),
       403},
      {"cross-site shutdown", post(h, "/api/shutdown", "", "Origin: http://evil.example\r\n"), 403},
      {"cross-site bulk status",
       post(h, "/api/signals/status", R"({"ids": ["sig-seed-001"], "status": "ignored"})",
            "Origin: https://evil.example\r\n"),
       403},
      {"sandboxed page", post(h, "/api/shutdown", "", "Origin: null\r\n"), 403},
      {"rebinding bootstrap",
       "GET /api/bootstrap HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n",
       403},
      {"rebinding database download",
       "GET /files/fennix.db HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n",
       403},
      {"JSON in a text/plain form", post(h, "/api/settings", pwn, "Content-Type: text/plain\r\n"),
       200},
      {"100 000-deep JSON", post(h, "/api/settings", deep, "Content-Type: application/json\r\n"),
       400},
      {"short body",
       "POST /api/settings HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 400\r\n\r\n" + pwn, 400,
       true},
      {"space before colon", "GET /api/bootstrap HTTP/1.1\r\nHost : " + h + "\r\n\r\n", 400},
      {"folded line", "GET /api/bootstrap HTTP/1.1\r\nHost: " + h + "\r\nX-A: 1\r\n  b\r\n\r\n",
       400},
      {"conflicting lengths",
       "POST /api/settings HTTP/1.1\r\nHost: " + h +
           "\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\n{}{}{",
       400},
      {"malformed version", "GET /api/bootstrap HTTP/1.x\r\nHost: " + h + "\r\n\r\n", 400},
      {"space in target", "GET /api/boot strap HTTP/1.1\r\nHost: " + h + "\r\n\r\n", 400},
      {"no Host", "GET /api/bootstrap HTTP/1.1\r\n\r\n", 400},
      {"bare line feeds", "GET /api/bootstrap HTTP/1.1\nHost: " + h + "\n\n", 400},
      {"100 KB setting", post(h, "/api/settings", long_brand(100 * 1024)), 400, false,
       "最多 4000 个字符"},
      {"settings larger than a form", post(h, "/api/settings", long_brand(300 * 1024)), 413, false,
       "这个操作最多接受 256 KB"},
      {"64 MiB body", post(h, "/api/settings", long_brand(64 * 1024 * 1024)), 413},
      {"5 000 keys in one object", post(h, "/api/settings", wide), 400, false, "超过 1000 个"},
      {"not JSON though it says so",
       post(h, "/api/settings", "settings=1", "Content-Type: application/json\r\n"), 400, false,
       "不是有效的 JSON"},
      {"cross-site ping", post(h, "/api/ping", "", "Origin: https://evil.example\r\n"), 403},
      // The body is shallow; the cards pasted into it are 200 000 levels deep.
      {"200 000-deep import",
       post(h, "/api/import_opps",
            R"({"json": ")" + std::string(200000, '[') + std::string(200000, ']') + R"("})",
            "Content-Type: application/json\r\n"),
       500, false, "嵌套超过 64 层"},
  };
  for (const Case& c : cases) {
    std::string answer = raw(c.request, c.half_close);
    ASSERT_GE(answer.size(), 12u) << c.what;
    EXPECT_EQ(std::stoi(answer.substr(9, 3)), c.status) << c.what << "\n" << answer.substr(0, 400);
    EXPECT_NE(answer.find(c.says), std::string::npos) << c.what << "\n" << answer;
    EXPECT_EQ(get_json("/api/ping")["ok"], true) << "after " << c.what;
  }

  Json settings = get_json("/api/bootstrap")["settings"];
  EXPECT_EQ(settings["brand_name"], "Tolvane");
  EXPECT_EQ(settings["lan_enabled"], "0");
  // The program's own page may still do all of it.
  EXPECT_EQ(std::stoi(raw(post(h, "/api/settings", R"({"settings": {"brand_name": "Mine"}})",
                               "Origin: http://" + h + "\r\nContent-Type: application/json\r\n"))
                          .substr(9, 3)),
            200);
  EXPECT_EQ(get_json("/api/bootstrap")["settings"]["brand_name"], "Mine");
}

// One client's load at once (silent sockets, a body that trickles) beside bodies far beyond any
// route's bound and objects too wide to parse: every other client is still answered, and each
// refusal comes at once.
TEST_F(RunningProgram, UnderOneClientsLoadEveryOtherClientIsAnswered) {
  start();
  const std::string h = host();
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) held.push_back(connect_from("127.0.0.2"));
  int slow = connect_from("127.0.0.2");
  const std::string slow_head = "POST /api/settings HTTP/1.1\r\nHost: " + h +
                                "\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n"
                                "\r\n{\"settings\": {";
  ::send(slow, slow_head.data(), slow_head.size(), MSG_NOSIGNAL);
  held.push_back(slow);
  auto answer_to = [&](const char* from, const std::string& request) {
    int fd = connect_from(from);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
  };
  std::string wide = "{";
  for (int i = 0; i < 5000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 1";
  wide += "}";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(answer_to("127.0.0.3", "POST /api/settings HTTP/1.1\r\nHost: " + h +
                                         "\r\nContent-Length: 67108864\r\n\r\n{"),
              413);
    EXPECT_EQ(answer_to("127.0.0.1", post(h, "/api/settings", wide)), 400);
  }
  const std::string ping = "GET /api/ping HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(answer_to("127.0.0.1", ping), 200);
  EXPECT_EQ(answer_to("127.0.0.2", ping), 503);  // the loading client is at its cap
  EXPECT_EQ(answer_to("127.0.0.4", ping), 401);  // another device, answered (it lacks the code)
  EXPECT_EQ(get_json("/api/ping")["ok"], true);
  EXPECT_EQ(get_json("/api/bootstrap")["settings"]["brand_name"], "Tolvane");
  for (int fd : held) ::close(fd);
}

// Open descriptors of the program's database files (the file, its log, its shared memory).
int database_descriptors(pid_t pid, const fs::path& data) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec).string().starts_with((data / "fennix.db").string()))
      ++count;
  }
  return count;
}

// Each connection the store keeps holds the database and its log open: after a burst of
// requests on many threads at once, the idle program keeps no more than its pool's few.
TEST_F(RunningProgram, AfterABurstOfRequestsTheIdleProgramHoldsAFewDatabaseFiles) {
  start();
  const fs::path data = tmp_.path() / "data";
  const int before = database_descriptors(program_->pid(), data);
  std::vector<std::thread> burst;
  std::atomic<int> answered{0};
  // Three routes that read the database, each asked fewer times than a client's limit a minute.
  const std::string targets[] = {"/api/signals/search?q=invoice", "/api/bootstrap", "/api/metrics"};
  for (int t = 0; t < 32; ++t)
    burst.emplace_back([&] {
      httplib::Client client("127.0.0.1", port_);
      for (int i = 0; i < 9; ++i)
        if (auto res = client.Get(targets[i % 3]); res && res->status == 200) ++answered;
    });
  for (std::thread& thread : burst) thread.join();
  ASSERT_EQ(answered.load(), 32 * 9);
  // The last handler threads release their connections just after their answers went out.
  const int peak = database_descriptors(program_->pid(), data);
  int idle = peak;
  for (int i = 0; i < 600 && (idle = database_descriptors(program_->pid(), data)) > 4 * 2 + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf(
      "database descriptors: %d idle at start, %d as the burst of 288 requests on 32 threads "
      "ended, %d back at idle\n",
      before, peak, idle);
  // Four kept connections of two files each, and the one shared memory file.
  EXPECT_LE(idle, 4 * 2 + 1);
}

TEST_F(RunningProgram, AProgramKilledDuringAScanRestartsWithNoScanRunning) {
  FakeUpstream fake;
  Answer stall;
  // The search gets no answer, which keeps the scan unfinished until the kill.
  stall.delay = Answer::kForever;
  fake.on("GET", "/api/v1/search", stall);
  EndpointsOverride endpoints = EndpointsOverride::all(fake.base());
  // SetUp ran before this override existed, so the variable is read again. The override must be
  // alive here: assigning a null pointer to the string would be undefined.
  env_["FENNIX_ENDPOINTS"] = std::getenv("FENNIX_ENDPOINTS");
  start();
  httplib::Client client("127.0.0.1", port_);
  auto started =
      client.Post("/api/scan", R"({"sources": ["hn"], "keywords": "invoice"})", "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(Json::parse(started->body)["ok"], true) << started->body;
  // This must hold before the kill; otherwise "interrupted" after the restart would prove nothing.
  EXPECT_EQ(get_json("/api/scan/latest")["scan"]["status"], "running");

  // A hard kill leaves no chance to update the scan's record. The second start() gets the same
  // env_, so it opens the same data directory and has to settle the scan itself.
  program_->kill_hard();
  start();
  EXPECT_EQ(get_json("/api/scan/latest")["scan"]["status"], "interrupted");
  Json boot = get_json("/api/bootstrap");
  for (const Json& scan : boot["scans"]) EXPECT_NE(scan["status"], "running") << scan.dump();
  EXPECT_EQ(get_json("/api/scan/status")["running"], false);
  httplib::Client("127.0.0.1", port_).Post("/api/shutdown");
  // The exit is awaited before the database is opened below, so the check does not run beside a
  // live writer.
  EXPECT_EQ(program_->wait(10), 0);

  sqlite::Database db((tmp_.path() / "data" / "fennix.db").string());
  auto check = db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.text(0), "ok");
}

}  // namespace
}  // namespace fennix::testing
