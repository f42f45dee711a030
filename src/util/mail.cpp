/*
 * Turns typed recipient text into checked mailboxes, a message into MIME text, and both into one
 * SMTP session through libcurl. Parsing trims each piece and passes it to the address check;
 * composing encodes names, subject and body in Base64. Sending composes the whole text first, then
 * libcurl drains it through a read callback. No state here outlives a call.
 */
#include "util/mail.h"

#include <algorithm>
#include <optional>

#include "util/clock.h"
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
  // Breaks are dropped, not turned into spaces: "Hi\r\nBcc: x" becomes "HiBcc: x", still one
  // header.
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

// The composed message and how much of it libcurl has taken; pos never passes data.size().
struct Reader {
  std::string data;
  size_t pos = 0;
};

// libcurl calls this until it returns 0, which ends the upload. With 100 bytes left and room for
// 64, three calls give 64, 36 and 0.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  size_t n = std::min(size * count, r->data.size() - r->pos);
  std::copy_n(r->data.data() + r->pos, n, buffer);
  r->pos += n;
  return n;
}

bool address_char(char c) {
  // UTF-8 bytes of 0x80 and above fall outside the range, so addresses are ASCII only.
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F &&
         std::string_view("<>()[]\\,;:\"").find(c) == std::string_view::npos;
}

bool valid_address(std::string_view a) {
  const size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos)
    return false;
  if (!std::all_of(a.begin(), a.end(), [](char c) { return c == '@' || address_char(c); }))
    return false;
  const std::string_view domain = a.substr(at + 1);
  // Starting at index 1 keeps a leading dot from counting as the separator: "b.c" passes, ".c" and
  // "b." do not.
  const size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size() && domain.back() != '.';
}

std::string trimmed(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r\n");
  // Blank text must leave here: substr starting at npos would throw.
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1));
}

std::optional<Mailbox> mailbox_of(std::string_view entry) {
  Mailbox box;
  const size_t open = entry.rfind('<');
  if (open != std::string_view::npos && entry.back() == '>') {
    box.address = trimmed(entry.substr(open + 1, entry.size() - open - 2));
    box.name = trimmed(entry.substr(0, open));
    if (box.name.size() >= 2 && box.name.front() == '"' && box.name.back() == '"')
      box.name = box.name.substr(1, box.name.size() - 2);
  } else {
    box.address = std::string(entry);
  }
  if (!valid_address(box.address)) return std::nullopt;
  return box;
}

// A header's mailbox: the name encoded as UTF-8 (any text is safe so), then the address.
std::string header_mailbox(const Mailbox& box) {
  const std::string address = "<" + one_line(box.address) + ">";
  if (box.name.empty()) return address;
  return "=?UTF-8?B?" + hash::base64_encode(one_line(box.name)) + "?= " + address;
}

std::string message_id(std::string_view from) {
  const size_t at = from.rfind('@');
  std::string domain = at == std::string_view::npos ? "" : trimmed(from.substr(at + 1));
  if (!domain.empty() && domain.back() == '>') domain.pop_back();
  if (domain.empty() || !valid_host(domain)) domain = "tolvane.localhost";
  return "<" + hash::random_hex(32) + "@" + domain + ">";
}

}  // namespace

Recipients parse_recipients(std::string_view text) {
  Recipients out;
  std::string entry;
  auto take = [&] {
    const std::string item = trimmed(entry);
    entry.clear();
    if (item.empty()) return;
    if (std::optional<Mailbox> box = mailbox_of(item)) {
      out.list.push_back(std::move(*box));
    } else if (out.error.empty()) {
      out.error = "收件人「" + item +
                  "」不是有效的邮箱地址：多个收件人用逗号分开，例如 名字 <a@b.c>, d@e.f";
    }
  };
  // Splitting by byte works for UTF-8: neither separator occurs inside a multi-byte character.
  for (char c : text) {
    if (c == ',' || c == ';') {
      take();
    } else {
      entry += c;
    }
  }
  take();
  if (out.list.empty() && out.error.empty()) out.error = "没有填收件人邮箱";
  // All or nothing: one bad entry empties the list, so a caller never gets part of it.
  if (!out.error.empty()) out.list.clear();
  return out;
}

std::string compose(const Message& message) {
  std::string body = hash::base64_encode(message.body);
  std::string wrapped;
  // 57 bytes of text fill one line of 76; 58 encode to 80 characters, giving lines of 76 and 4.
  for (size_t i = 0; i < body.size(); i += kBase64Line)
    wrapped += body.substr(i, kBase64Line) + "\r\n";
  std::string to;
  for (const Mailbox& box : message.to) to += (to.empty() ? "" : ", ") + header_mailbox(box);
  return "Date: " + timefmt::rfc2822(clock().now()) + "\r\n" +
         "Message-ID: " + message_id(message.from) + "\r\n" + "From: " + one_line(message.from) +
         "\r\n" + "To: " + to + "\r\n" + "Subject: =?UTF-8?B?" +
         hash::base64_encode(one_line(message.subject)) + "?=\r\n" + "MIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=UTF-8\r\n" +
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
  if (message.to.empty()) return "no recipient";
  http::CurlList rcpt;
  for (const Mailbox& box : message.to) {
    curl_slist* grown = lib->slist_append(rcpt.get(), ("<" + one_line(box.address) + ">").c_str());
    if (!grown) return "out of memory";
    // Appending to a non-empty list returns the same head, so ownership is let go first; otherwise
    // reset would free the list it is about to hold. On failure above, rcpt still owns the old
    // list.
    rcpt.release();
    rcpt.reset(grown);
  }
  Reader reader{compose(message)};
  // libcurl keeps pointers to this buffer, the reader and the recipient list, so they must outlive
  // easy_perform. The leading zero shows later whether anything was written.
  char detail[CURL_ERROR_SIZE] = {0};

  lib->easy_setopt(c, CURLOPT_URL, url.c_str());
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(server.timeout * 1000));
  // Bypasses any proxy, including one set in the environment.
  lib->easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (std::string ca = http::ca_file(); !ca.empty())
    lib->easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  // With CURLUSESSL_ALL the session fails before the login if STARTTLS is not available;
  // CURLUSESSL_TRY carries on in plain text. An smtps address is encrypted from the start and
  // needs neither.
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
