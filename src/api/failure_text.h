// What the user reads when a request fails in a way no route planned for: a full disk or a
// read-only or damaged database named as such, with what to do; anything else with its cause.
#pragma once

#include <exception>
#include <string>

namespace fennix::api {

std::string failure_text(const std::exception& error);

}  // namespace fennix::api
