// Source quality: the one place that decides which web and hot-list results are junk, how
// business-relevant a result is, which news item may become an opportunity card, how the user's
// useful / useless votes shift rankings, and which links a model answer may keep.
//
// Everything is a pure function over text except the feedback tally, one process-wide value
// that load_feedback replaces as a whole: readers on any thread see the old or the new tally,
// never a half-built one. All functions are safe to call concurrently.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::quality {

// Matched as substrings of the lower-cased URL.
extern const std::span<const std::string_view> BLACKLIST;
// Domains whose appearance in a URL earns a bonus.
extern const std::span<const std::string_view> WHITELIST;
// Moderator stubs of forum posts, matched at the start of the trimmed, lower-cased title.
extern const std::span<const std::string_view> MOD_TITLES;
// Matched case-sensitively in the title.
extern const std::span<const std::string_view> NOISE_WORDS;
// The word lists below are matched in lower case against lower-cased text.
extern const std::span<const std::string_view> BUSINESS_WORDS;
extern const std::span<const std::string_view> AUDIENCE_WORDS;
extern const std::span<const std::string_view> PAIN_WORDS;
extern const std::span<const std::string_view> COMPANY_NEWS;

// Rebuilds the tally from the rows of the `feedback` table, oldest first (by id). Each row
// is a record with `title`, `url` and `vote` ("up" counts +1, anything else −1); other fields
// are ignored, as are rows with neither title nor URL. Anything but a list empties the tally,
// which is what a caller passes when the table is missing or cannot be read.
void load_feedback(const Json& rows);

// A ranking shift in −4..4 from the user's votes: an exact vote key gives twice its sum, a
// voted title whose first 20 characters occur in the title (or the URL) gives its plain sum.
int feedback_boost(std::string_view title = {}, std::string_view url = {});

bool is_blacklisted(std::string_view url = {}, std::string_view title = {});
// Whether a news or search item may become an opportunity card: no company news, and at least
// one pain word and one business word.
bool opportunity_ok(std::string_view title = {}, std::string_view snippet = {});

// Scores of a search result record (`title`, `snippet`, `url`).
int business_score(const Json& item);
int source_score(const Json& item);

// The records of `results` that are not junk, each once (by URL without query and fragment),
// copied with the field `_quality` = source score and ordered by it, highest first (stable).
// Strict keeps only business-relevant ones, or the best five when none is.
Json clean_results(const Json& results, bool strict = true);

// The URLs a model answer may cite, given the records (with `url`) it was handed.
std::set<std::string> allowed_urls(const Json& sources);
// Turns every Markdown link whose target is not an http(s) URL among allowed_urls(sources) into
// its label plus a note; with no sources every link goes.
std::string enforce_citations(std::string_view text, const Json& sources);
bool contains_blacklisted_link(std::string_view text);

}  // namespace fennix::quality
