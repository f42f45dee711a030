// Which network addresses count as public: the test that keeps a caller-given address (a site
// visitor's own model service, a page named in search results) away from this machine and the
// networks behind it. Pure functions, safe from any thread.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace fennix::net {

// False for loopback, private (RFC 1918, unique-local), link-local, carrier-grade NAT,
// unspecified, multicast and reserved addresses, and for IPv4 addresses mapped into IPv6.
bool is_public(const sockaddr* address);

// The test a public-only connection meets before it is made: `is_public`, or 127.0.0.1 at a
// port a test registered as standing in for a site on the internet.
bool may_connect_publicly(const sockaddr* address);
// Tests only: while registered (as often as added), 127.0.0.1 at `port` plays a public site, so
// a local fake can serve the first hop of a public-only request while every other address,
// a second fake on this machine included, still meets the real rule.
void add_public_stand_in(int port);
void remove_public_stand_in(int port);

// The host part of an http(s) address ("" when there is none or the scheme is another one).
std::string url_host(std::string_view url);

// "localhost", "::1" or an address of 127/8: a name for this machine, checked by its text.
bool is_loopback_host(std::string_view host);

// Whether every address the host resolves to is public; "localhost" and its subdomains never
// are. Nothing when the name does not resolve (the connection will fail on its own).
std::optional<bool> host_is_public(const std::string& host);

// True for "host" or "host:port" as a Host header may carry it: a DNS name or IPv4 address,
// or an IPv6 address in brackets, with a port of 1-65535. Nothing else may go from that header
// into a page, a file or an address the program writes.
bool is_host_header(std::string_view host);

}  // namespace fennix::net
