// What the server needs to know about files it sends: content types, browser caching, and the
// containment test that keeps a requested path inside its folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennix::http {

// Content type by the lower-cased suffix; the platform's usual type for other known suffixes;
// else "application/octet-stream".
std::string mime_type(const std::filesystem::path& path);

// Cache headers for a served file: pages, scripts, styles and JSON are never cached; vendor
// assets, fonts and images are cached for 7 days. Empty for anything else.
std::vector<std::pair<std::string, std::string>> cache_headers(const std::filesystem::path& path);

// True when `path` lies strictly below `ancestor`; both are compared as resolved paths.
bool is_below(const std::filesystem::path& ancestor, const std::filesystem::path& path);

// `relative` joined to `base` and fully resolved (links and ".." followed) when the result lies
// strictly below the resolved base; nothing otherwise (the base itself is never returned).
std::optional<std::filesystem::path> contained(const std::filesystem::path& base,
                                               std::string_view relative);

// "attachment; filename*=UTF-8''" + the percent-encoded name.
std::string attachment_disposition(std::string_view name);

}  // namespace fennix::http
