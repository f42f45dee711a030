// Visitor tokens: the random identity of a site-mode browser, held in the cookie
// fennix_access. Only tokens of the issued form count, so a visitor cannot pick a token that
// names someone else's rows or smuggles text into them. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::api {

// 16 bytes from the secure random source as 32 lower-case hex characters.
std::string new_visitor_token();
// Exactly 32 lower-case hex characters.
bool is_visitor_token(std::string_view token);

}  // namespace fennix::api
