// Sending one plain-text mail over SMTP (libcurl): TLS from the first byte, or a plain
// connection upgraded with STARTTLS. A password is never sent over an unencrypted connection
// except to a loopback host, and the server's certificate and name are verified (against
// FENNIX_CA_FILE when set). Never throws; safe from any thread.
#pragma once

#include <string>

namespace fennix::mail {

struct Server {
  std::string host;
  int port = 465;
  bool implicit_tls = true;  // false: plain connection, STARTTLS when offered
  std::string user;          // empty: no login
  std::string password;
  double timeout = 15.0;  // seconds, whole session
};

struct Message {
  std::string from;
  std::string to;
  std::string subject;  // any text; encoded for the header as UTF-8
  std::string body;     // UTF-8 plain text
};

// The whole message as sent: headers (subject encoded, no line breaks from the values) and the
// Base64 body.
std::string compose(const Message& message);

// True when the session must be encrypted before anything else is sent: TLS from the first
// byte, or a login to a host other than this machine.
bool requires_tls(const Server& server);

// Empty on success, else what failed (in the words of the transport).
std::string send(const Server& server, const Message& message);

}  // namespace fennix::mail
