#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

#include "platform/platform.h"

namespace fennix::platform {
namespace {

// The address ranges set aside for private networks (RFC 1918), where a phone on the same
// network finds this machine.
bool is_private(const std::string& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  const uint32_t ip = ntohl(parsed.s_addr);
  return (ip & 0xFF000000u) == 0x0A000000u ||  // 10.0.0.0/8
         (ip & 0xFFF00000u) == 0xAC100000u ||  // 172.16.0.0/12
         (ip & 0xFFFF0000u) == 0xC0A80000u;    // 192.168.0.0/16
}

}  // namespace

std::string local_ip() { return local_ip(ipv4_interfaces()); }

std::string local_ip(const std::vector<Ipv4Interface>& interfaces) {
  std::string fallback;
  for (const Ipv4Interface& i : interfaces) {
    if (!i.up || i.loopback) continue;
    if (is_private(i.address)) return i.address;
    if (fallback.empty()) fallback = i.address;
  }
  return fallback.empty() ? "127.0.0.1" : fallback;
}

}  // namespace fennix::platform
