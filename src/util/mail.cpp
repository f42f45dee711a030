#include "util/mail.h"

#include <algorithm>

#include "util/curl_lib.h"
#include "util/hash.h"
#include "util/http_client.h"
#include "util/net_address.h"
#include "util/timefmt.h"

namespace fennix::mail {
namespace {

constexpr size_t kBase64Line = 76;

// A header value may not carry line breaks: they would start headers of the sender's choosing.
std::string one_line(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Host names and addresses only: nothing that could add a path, user or port to the address.
bool valid_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
  });
}

struct Reader {
  std::string data;
  size_t pos = 0;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  size_t n = std::min(size * count, r->data.size() - r->pos);
  std::copy_n(r->data.data() + r->pos, n, buffer);
  r->pos += n;
  return n;
}

}  // namespace

std::string compose(const Message& message) {
  std::string body = hash::base64_encode(message.body);
  std::string wrapped;
  for (size_t i = 0; i < body.size(); i += kBase64Line)
    wrapped += body.substr(i, kBase64Line) + "\r\n";
  return "Date: " + timefmt::now("%a, %d %b %Y %H:%M:%S %z") + "\r\n" +
         "From: " + one_line(message.from) + "\r\n" + "To: " + one_line(message.to) + "\r\n" +
         "Subject: =?UTF-8?B?" + hash::base64_encode(one_line(message.subject)) + "?=\r\n" +
         "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=UTF-8\r\n" +
         "Content-Transfer-Encoding: base64\r\n\r\n" + wrapped;
}

bool requires_tls(const Server& server) {
  return server.implicit_tls || (!server.user.empty() && !net::is_loopback_host(server.host));
}

std::string send(const Server& server, const Message& message) {
  if (!valid_host(server.host)) return "invalid mail server name";
  const http::CurlLib* lib = http::curl_lib();
  if (!lib) return http::curl_missing();
  http::CurlEasy curl(lib->easy_init());
  if (!curl) return "could not start a mail session";
  CURL* c = curl.get();
  std::string url = std::string(server.implicit_tls ? "smtps://" : "smtp://") + server.host + ":" +
                    std::to_string(server.port);
  std::string from = "<" + one_line(message.from) + ">";
  http::CurlList rcpt(lib->slist_append(nullptr, ("<" + one_line(message.to) + ">").c_str()));
  Reader reader{compose(message)};
  char detail[CURL_ERROR_SIZE] = {0};

  lib->easy_setopt(c, CURLOPT_URL, url.c_str());
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(server.timeout * 1000));
  lib->easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (std::string ca = http::ca_file(); !ca.empty())
    lib->easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  if (!server.implicit_tls)
    lib->easy_setopt(c, CURLOPT_USE_SSL, requires_tls(server) ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  if (!server.user.empty()) {
    lib->easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    lib->easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
  }
  lib->easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  lib->easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  lib->easy_setopt(c, CURLOPT_READFUNCTION, on_read);
  lib->easy_setopt(c, CURLOPT_READDATA, &reader);
  lib->easy_setopt(c, CURLOPT_UPLOAD, 1L);

  CURLcode code = lib->easy_perform(c);
  if (code == CURLE_OK) return "";
  std::string error = lib->easy_strerror(code);
  if (*detail) error += std::string(": ") + detail;
  return error;
}

}  // namespace fennix::mail
