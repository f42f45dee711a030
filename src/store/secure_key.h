// The per-user key behind secure.h, shared by the value and file protections of the store.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace fennix::secure {

// The 32-byte key of the key file in use, created when `create` and it is missing; nothing when
// there is none (or it cannot be created).
std::optional<std::string> user_key(bool create);

}  // namespace fennix::secure
