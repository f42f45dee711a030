// What the user reads when a request fails in a way no route planned for: a full disk or a
// read-only or damaged database named as such, with what to do; anything else with its cause.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace fennix::api {

// `database`, when given, is the database file, named in the text when it cannot be written.
std::string failure_text(const std::exception& error, std::string_view database = "");
// The status that goes with it: 503 while the database server cannot be reached, else 500.
int failure_status(const std::exception& error);

}  // namespace fennix::api
