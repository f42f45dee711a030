// Protection of secrets at rest. A protected value is "dpapi:" followed by the Base64 of a
// blob that only the same user can open: on Linux an AES-256-GCM seal (12-byte random nonce,
// ciphertext, 16-byte tag) under a random 32-byte key kept in a per-user key file outside the
// data directory, so a copied fennix.db or backup reveals nothing. The key file is
// $FENNIX_KEY_FILE when set, else $XDG_CONFIG_HOME/tolvane/secret.key, else
// ~/.config/tolvane/secret.key; it is created on first use with mode 0600 in a 0700 folder.
// Protection is best effort: neither call throws or blocks, and every reader accepts plain
// values too. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::secure {

inline constexpr std::string_view kPrefix = "dpapi:";

// Empty text stays empty; when protection is impossible the text comes back unchanged.
std::string protect(std::string_view text);
// Text without the prefix (a plain value) comes back unchanged, and so does a value that
// cannot be opened (another user's key, a damaged blob), prefix included.
std::string unprotect(std::string_view text);

// A fingerprint of `text` for finding equal values without keeping them readable: the hex
// HMAC-SHA256 under a key derived from the secret key, so that a copied database alone cannot
// confirm a guess; a plain SHA-256 when there is no key.
std::string fingerprint(std::string_view text);

// The key file in use (the rules above).
std::string key_path();

}  // namespace fennix::secure
