// Lets a local fake play a site on the internet for public-only requests, for the life of one
// object; any other address on this machine is still refused by the real rule.
//
//   FakeUpstream site, intranet;
//   PublicStandIn public_site(site);  // site passes, intranet is refused
#pragma once

#include "support/fake_upstream.h"
#include "util/net_address.h"

namespace fennix::testing {

class PublicStandIn {
 public:
  explicit PublicStandIn(const FakeUpstream& fake) : port_(fake.port()) {
    net::add_public_stand_in(port_);
  }
  ~PublicStandIn() { net::remove_public_stand_in(port_); }
  PublicStandIn(const PublicStandIn&) = delete;
  PublicStandIn& operator=(const PublicStandIn&) = delete;

 private:
  int port_;
};

}  // namespace fennix::testing
