// A local stand-in for a mail server: plain SMTP on 127.0.0.1 at a free port, offering
// AUTH PLAIN/LOGIN and no STARTTLS, accepting every message and recording it. It serves from
// the constructor until destruction; messages may be read from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennix::testing {

struct ReceivedMail {
  std::string from;               // as given in MAIL FROM, angle brackets included
  std::vector<std::string> to;    // RCPT TO values
  std::vector<std::string> auth;  // the AUTH exchange lines the client sent
  std::string data;               // the message, without the final "."
};

class FakeSmtp {
 public:
  FakeSmtp();
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  int port() const { return port_; }
  std::vector<ReceivedMail> mails() const;

 private:
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedMail> mails_;
};

}  // namespace fennix::testing
