// Requests that some other web page made the user's browser send. A page on any site can
// aim forms and scripts at 127.0.0.1, and a name it controls can be re-pointed there (DNS
// rebinding); the program answers only requests that name it and come from its own pages.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "http/request_head.h"

namespace fennix::http {

struct GuardContext {
  bool site_mode = false;
  int port = 0;            // the port this server listens on
  bool lan_bound = false;  // listening on every interface (LAN access on)
  // A GET that changes something (downloads an update, rebuilds shared content, makes a
  // backup); every POST does.
  bool changes_state = false;
};

// The message to refuse the request with (403), or "" when it may go on:
// - desktop mode: the Host must be 127.0.0.1, localhost or [::1] with our port, or with LAN
//   access on an address literal of this machine with our port (a rebinding name never is one);
// - /api/ and /files/ requests that the browser marks Sec-Fetch-Site: cross-site;
// - a request that changes state, unless the browser marks it same-origin or none (typed or
//   bookmarked) when it marks it at all (a page of another port of this machine is
//   "same-site"), and unless its Origin, when there is one, is the origin it was sent to;
//   such a GET must carry one of the two, as every browser's own page does. A POST with
//   neither is no browser's: every browser names the Origin of a POST from another page.
// GET /api/ping stays open: a second start of the program asks it who is running.
std::string foreign_page_refusal(const HttpRequest& req, std::string_view path,
                                 const GuardContext& ctx);

}  // namespace fennix::http
