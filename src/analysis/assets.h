// The launch kit (先卖素材包) of one opportunity card: a Markdown document with everything needed
// to test demand before writing code (pitch, landing-page copy, community posts, outreach
// messages, a quote sheet, a 48-hour checklist). Pure templating over the card's fields; missing
// fields print as empty text or take fallback texts, so it never fails. Safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::assets {

// The kit, lines joined by line breaks with a final one.
std::string build_assets(const Json& opp);

// The nested field at the chain of keys as text; a list gives its items joined by "、"; a
// missing value or a non-record on the way gives `fallback`.
std::string _p(const Json& opp, std::initializer_list<std::string_view> path,
               std::string_view fallback = "");

// The first `limit` non-empty evidence quotes, trimmed.
std::vector<std::string> _quotes(const Json& opp, size_t limit = 3);

// The export file name for a kit: "卖点素材-" + name (else id) + "-" + stamp + ".md", with
// characters that are unsafe in file names and control characters removed and the name part cut
// to 60 characters.
std::string file_name(const Json& opp, std::string_view stamp);

}  // namespace fennix::assets
