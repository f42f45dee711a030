// What the harnesses share: a local stand-in that answers every request with the current
// input (for the readers that fetch), every outside service pointed at it, a clock whose
// pauses take no time, and a recorder of a JSON parser's events. Header only: each
// fuzz/<name>_fuzz.cpp is one program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/clock.h"
#include "util/endpoints.h"
#include "util/json.h"

namespace fuzz {

// Pauses between requests and back-off waits take no time.
class QuietClock : public fennix::Clock {
 public:
  void sleep(double) const override {}
};

// One HTTP/1.1 server on 127.0.0.1 that answers every request, whatever its address, with
// status 200, the content type and the body last set, and closes the connection.
class LocalAnswer {
 public:
  LocalAnswer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0) {
      std::perror("fuzz stand-in");
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set(std::string_view body, std::string_view content_type) {
    std::lock_guard<std::mutex> lock(mu_);
    body_.assign(body);
    type_.assign(content_type);
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      answer(c);
      ::close(c);
    }
  }

  // Reads the head (and a declared body) so that the client never meets a reset, then answers.
  void answer(int c) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      head_end = in.find("\r\n\r\n");
    }
    std::string out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      out = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body_.size()) + "\r\n";
      if (!type_.empty()) out += "Content-Type: " + type_ + "\r\n";
      out += "\r\n" + body_;
    }
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    // Drains what the client still sends until it closes.
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string body_;
  std::string type_;
};

// Every outside service at `base`, through a FENNIX_ENDPOINTS file.
inline void point_every_service_at(const std::string& base) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tolvane-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  fennix::Json all = fennix::Json::object();
  for (const std::string& name : fennix::endpoints::names()) all[name] = base;
  const std::string file = (dir / "endpoints.json").string();
  std::ofstream(file) << fennix::json::dump(all);
  ::setenv("FENNIX_ENDPOINTS", file.c_str(), 1);
  ::setenv("RSSHUB_BASE", base.c_str(), 1);
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  fennix::endpoints::reload();
}

// A temporary folder of the process's own (removed at exit is not needed: /tmp is the box's).
inline std::filesystem::path scratch_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tolvane-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Every event of a SAX run, as text, so that two runs can be compared.
class EventLog final : public nlohmann::json_sax<fennix::Json> {
 public:
  std::vector<std::string> events;

  bool null() override { return add("null"); }
  bool boolean(bool v) override { return add(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return add("i" + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add("u" + std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& s) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "f%.17g", v);
    return add(std::string(buf));
  }
  bool string(string_t& v) override { return add("s" + v); }
  bool binary(binary_t&) override { return add("b"); }
  bool start_object(std::size_t n) override { return add("{"); }
  bool key(string_t& v) override { return add("k" + v); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t n) override { return add("["); }
  bool end_array() override { return add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }
  bool failed = false;

 private:
  bool add(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
};

}  // namespace fuzz
