#include "util/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "util/text.h"

namespace fennix::net {
namespace {

// Takes the address in host byte order, so the top byte is the first number of the dotted form.
bool ipv4_public(uint32_t a) {
  const uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xff;
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;
  if (b0 == 100 && (b1 & 0xc0) == 64) return false;  // 100.64.0.0/10
  if (b0 == 169 && b1 == 254) return false;
  if (b0 == 172 && (b1 & 0xf0) == 16) return false;
  if (b0 == 192 && b1 == 168) return false;
  if (b0 == 192 && b1 == 0 && ((a >> 8) & 0xff) == 0) return false;  // 192.0.0.0/24
  if (b0 == 198 && (b1 & 0xfe) == 18) return false;                  // benchmarking
  if (b0 >= 224) return false;                                       // multicast, reserved
  return true;
}

bool ipv6_public(const in6_addr& a) {
  const uint8_t* b = a.s6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if (IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_SITELOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a))
    return false;
  // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both match.
  if ((b[0] & 0xfe) == 0xfc) return false;  // unique local fc00::/7
  // Mapped and compatible IPv4 forms, and NAT64, reach IPv4 hosts: judged as those, refused.
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) return false;
  // Only the first four bytes are compared, so everything under 64:ff9b::/32 is refused, not just
  // the well-known /96 prefix.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;
  return true;
}

struct StandIns {
  std::mutex mu;
  std::vector<int> ports;  // one entry per registration
};

// Created on first use, which C++ makes thread-safe; access to the list itself still needs the
// mutex.
StandIns& stand_ins() {
  static StandIns registered;
  return registered;
}

bool is_stand_in(const sockaddr* address) {
  if (address->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (ntohl(in->sin_addr.s_addr) != INADDR_LOOPBACK) return false;
  StandIns& s = stand_ins();
  std::lock_guard lock(s.mu);
  return std::find(s.ports.begin(), s.ports.end(), ntohs(in->sin_port)) != s.ports.end();
}

}  // namespace

bool may_connect_publicly(const sockaddr* address) {
  // is_public() answers false for null, so the pointer is tested again before is_stand_in() reads
  // it.
  return is_public(address) || (address && is_stand_in(address));
}

void add_public_stand_in(int port) {
  StandIns& s = stand_ins();
  std::lock_guard lock(s.mu);
  s.ports.push_back(port);
}

// Takes out a single entry, so a port registered twice stays allowed until it is removed twice. An
// unregistered port is ignored.
void remove_public_stand_in(int port) {
  StandIns& s = stand_ins();
  std::lock_guard lock(s.mu);
  if (auto it = std::find(s.ports.begin(), s.ports.end(), port); it != s.ports.end())
    s.ports.erase(it);
}

// A null pointer or a family other than IPv4 and IPv6 counts as not public.
bool is_public(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return ipv4_public(ntohl(in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6)
    return ipv6_public(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

std::string url_host(std::string_view url) {
  std::string lower = text::ascii_lower(url.substr(0, 8));
  size_t start;
  if (lower.rfind("http://", 0) == 0)
    start = 7;
  else if (lower.rfind("https://", 0) == 0)
    start = 8;
  else
    return "";
  std::string_view rest = url.substr(start);
  // The path, query and fragment go first, so that an '@' or ':' inside them is not taken for part
  // of the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? "" : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Has three outcomes: nothing when the name does not resolve, false when at least one of its
// addresses is not public, true when all are. The lookup can block.
std::optional<bool> host_is_public(const std::string& host) {
  std::string name = text::ascii_lower(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  if (name == "localhost" || text::ascii_lower(name).ends_with(".localhost")) return false;
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  bool all_public = true;
  for (addrinfo* ai = found; ai; ai = ai->ai_next)
    if (!is_public(ai->ai_addr)) all_public = false;
  ::freeaddrinfo(found);
  return all_public;
}

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_port(std::string_view p) {
  // The length limit also keeps stoi from overflowing: the largest input is 99999, which the range
  // check then refuses.
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(std::string(p));
  return n >= 1 && n <= 65535;
}

// Dotted IPv4 addresses pass as names too. One trailing dot is allowed, but ".." is not, as it
// would mean an empty label.
bool is_hostname(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return name.find("..") == std::string_view::npos;
}

// Checks the characters only and does not parse the address; a zone suffix fails because '%' is
// not accepted.
bool is_ipv6_literal(std::string_view inner) {
  if (inner.size() < 2) return false;
  for (char c : inner)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return inner.find(':') != std::string_view::npos;
}

}  // namespace

bool is_host_header(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || !is_ipv6_literal(host.substr(1, close - 1)))
      return false;
    // For "[::1]:8080" the rest is ":8080"; anything after the bracket other than a colon and a
    // valid port is refused.
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && is_port(rest.substr(1));
  }
  // An IPv6 address without brackets fails: "::1" splits into port "1" and name ":", which is no
  // host name. "example.com:" fails on its empty port.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!is_port(port)) return false;
  }
  return is_hostname(name);
}

}  // namespace fennix::net
