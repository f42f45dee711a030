/*
 * Issues visitor tokens and checks their form by length and alphabet alone; whether a token was
 * ever issued is not looked up.
 */
#include "api/visitor_token.h"

#include <algorithm>

#include "util/hash.h"

namespace fennix::api {

constexpr size_t kTokenChars = 32;

std::string new_visitor_token() { return hash::random_hex(kTokenChars); }

bool is_visitor_token(std::string_view token) {
  return token.size() == kTokenChars && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace fennix::api
