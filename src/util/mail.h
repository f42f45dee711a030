// Sending one plain-text mail over SMTP (libcurl): TLS from the first byte, or a plain
// connection upgraded with STARTTLS. A password is never sent over an unencrypted connection
// except to a loopback host, and the server's certificate and name are verified (against
// FENNIX_CA_FILE when set). Never throws; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennix::mail {

struct Server {
  std::string host;
  int port = 465;
  bool implicit_tls = true;  // false: plain connection, STARTTLS when offered
  std::string user;          // empty: no login
  std::string password;
  double timeout = 15.0;  // seconds, whole session
};

// One recipient: an address with the name shown beside it.
struct Mailbox {
  std::string name;  // any text; empty for none
  std::string address;
};

struct Recipients {
  std::vector<Mailbox> list;
  std::string error;  // in Chinese, naming the entry that is not an address; empty when fine
};

// A list of recipients as a user writes it: entries separated by commas (or semicolons), each an
// address or a name followed by the address in angle brackets ("名字 <a@b.c>, d@e.f"). Each
// address must have one "@" with text before it and a dotted domain after it, and nothing a
// mail header or the SMTP dialogue would read otherwise (spaces, brackets, quotes, controls).
Recipients parse_recipients(std::string_view text);

struct Message {
  std::string from;
  std::vector<Mailbox> to;
  std::string subject;  // any text; encoded for the header as UTF-8
  std::string body;     // UTF-8 plain text
};

// The whole message as sent: headers (Date, a fresh Message-ID, the subject and the names
// encoded, no line breaks from the values) and the Base64 body.
std::string compose(const Message& message);

// True when the session must be encrypted before anything else is sent: TLS from the first
// byte, or a login to a host other than this machine.
bool requires_tls(const Server& server);

// Empty on success, else what failed (in the words of the transport).
std::string send(const Server& server, const Message& message);

}  // namespace fennix::mail
