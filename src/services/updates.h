// Updates of the installed program: the check against the maker's manifest, the download of
// the new executable with its SHA-256 verified, and the installation, which replaces the
// executable atomically (the old one kept beside it as tolvane.old) and starts the new one
// with the same arguments once this one has stopped. Each operation answers the route's JSON:
// `ok` false with the Chinese `error` (status 200) for every expected failure.
// Safe from any thread; one download runs at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::updates {

// FENNIX_UPDATE_URL, else the update service of the endpoint table + "/api/latest.json".
std::string manifest_url();

// True when `latest` is a later version than `current`, comparing the dot-separated numbers
// from the left; a longer version with equal leading numbers is later; "" never is.
bool newer(std::string_view latest, std::string_view current);

// The manifest's answer; in every answer, failures included, `waiting` says whether a
// downloaded (or hand-placed) update in `update_dir` waits to be installed.
Json check(const std::filesystem::path& update_dir);

// Downloads into `update_dir` (created): the file, and beside it the digest it was checked
// against, which install() checks again.
Json download(const std::filesystem::path& update_dir);

// What install() needs to know of the running program.
struct Target {
  std::filesystem::path executable;  // the running executable, replaced
  bool packaged = false;             // false: a build-tree run, which cannot replace itself
  // A file placed into update_dir by hand (no recorded digest) is installed only when the
  // user asked from this machine with a POST.
  bool trusted_caller = false;
};

// Verifies and installs the downloaded file and starts the restart; `ok` true means the
// program restarts once the caller stops the server. Throws on unexpected errors.
Json install(const std::filesystem::path& update_dir, const Target& target);

// The downloaded file's name and that of its recorded digest.
inline constexpr const char* kUpdateFile = "tolvane";
inline constexpr const char* kDigestFile = "tolvane.sha256";

}  // namespace fennix::updates
