// Standard reason phrases of HTTP status codes, for answers we write and for failures of
// answers that carried none (HTTP/2).
#pragma once

namespace fennix::http {

// The phrase for the status, or the generic one of its class ("Client Error", …).
const char* reason_phrase(long status);

}  // namespace fennix::http
