/*
 * Accepts mail over a minimal SMTP dialogue on a loopback port and records what the client sent.
 * One background thread accepts connections and serves them one after another, while tests read
 * the results through mails(). The mutex guards the stored mails, and the stopping flag ends the
 * thread.
 */
#include "support/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fennix::testing {
namespace {

void say(int fd, const std::string& line) {
  std::string out = line + "\r\n";
  (void)!::write(fd, out.data(), out.size());
}

// One line without its CRLF; false when the client went away.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    // One read may bring several lines or half of one, so bytes after the first CRLF stay in the
    // buffer for the next call.
    size_t eol = buffer.find("\r\n");
    if (eol != std::string::npos) {
      line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool starts(const std::string& line, const char* verb) {
  std::string upper;
  // Compares the start of the line without regard to case; a line shorter than the verb cannot
  // match.
  for (char c : line.substr(0, std::string(verb).size()))
    upper += static_cast<char>(std::toupper(c));
  return upper == verb;
}

}  // namespace

FakeSmtp::FakeSmtp() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the system picks a free one and getsockname() reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("FakeSmtp: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // Wakes every 50 ms to check the flag; a blocking accept would leave the destructor waiting
      // in join().
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  });
}

FakeSmtp::~FakeSmtp() {
  stopping_ = true;
  // The thread polls the listener, so it has to end before the descriptor is closed.
  thread_.join();
  ::close(listener_);
}

std::vector<ReceivedMail> FakeSmtp::mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

void FakeSmtp::serve(int client) {
  ReceivedMail mail;
  std::string buffer, line;
  say(client, "220 fake ESMTP");
  while (read_line(client, buffer, line)) {
    if (starts(line, "EHLO") || starts(line, "HELO")) {
      // The hyphen after 250 announces another line; the space in the next reply marks the last
      // one.
      say(client, "250-fake");
      say(client, "250 AUTH PLAIN LOGIN");
    } else if (starts(line, "AUTH LOGIN")) {
      mail.auth.push_back(line);
      for (const char* prompt : {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6"}) {
        say(client, prompt);
        if (!read_line(client, buffer, line)) return;
        mail.auth.push_back(line);
      }
      say(client, "235 ok");
    } else if (starts(line, "AUTH PLAIN")) {
      mail.auth.push_back(line);
      // "AUTH PLAIN " is 11 characters, so a longer line already carries the credentials.
      // Otherwise they are asked for and stored as a second entry.
      if (line.size() <= 11) {
        say(client, "334 ");
        if (!read_line(client, buffer, line)) return;
        mail.auth.push_back(line);
      }
      say(client, "235 ok");
    } else if (starts(line, "MAIL FROM:")) {
      mail.from = line.substr(10);
      say(client, "250 ok");
    } else if (starts(line, "RCPT TO:")) {
      mail.to.push_back(line.substr(8));
      say(client, "250 ok");
    } else if (starts(line, "DATA")) {
      say(client, "354 go on");
      while (read_line(client, buffer, line) && line != ".") mail.data += line + "\r\n";
      {
        // Stored before the 250 reply, so a client that has seen the reply finds its mail in
        // mails().
        std::lock_guard lock(mutex_);
        mails_.push_back(mail);
      }
      say(client, "250 queued");
    } else if (starts(line, "QUIT")) {
      say(client, "221 bye");
      return;
    } else {
      say(client, "250 ok");
    }
  }
}

}  // namespace fennix::testing
