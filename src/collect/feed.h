// The RSS 2.0 / Atom reader used by every feed source: entries of a feed body (libxml2, the
// document's own encoding declaration decides the decoding, strict well-formedness) and the
// `since` test for one entry. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennix::collectors {

// One feed entry; `date` is the feed's own date text (RFC 2822 or ISO 8601), at most 25
// characters, not converted.
struct FeedEntry {
  std::string title;
  std::string desc;
  std::string link;
  std::string date;
};

struct FeedRead {
  std::vector<FeedEntry> entries;
  std::string error;  // empty on success; the parser's message for a body that is not XML
  bool ok() const { return error.empty(); }
};

// All `item` elements at any depth, or, when there are none, all Atom `entry` elements; their
// texts without markup (strip_html with `tag_space`).
FeedRead _parse_rss_entries(std::string_view body, bool tag_space = true);

// False only when `since` is given and the entry's RFC 2822 date, as a calendar date in its
// own time zone, is earlier than the first 10 characters of `since`. An entry without a date
// or with a date of another form passes.
bool _keep_by_since(const FeedEntry& entry, const std::string& since);

}  // namespace fennix::collectors
