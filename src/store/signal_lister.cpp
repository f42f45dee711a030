/*
 * Decides row by row whether a stored record is listed, and writes its text. list first tries
 * list_canonical, which splits the text into raw members and copies it with few changes; when that
 * cannot read the row, list_parsed does the same work through a Json value. Both ask
 * first_of_post, which drops moderated titles and repeats and records the post's key in posts_.
 * That state carries over between rows, so the order of calls decides which record of a post is
 * kept: the first.
 */
#include "store/signal_lister.h"

#include <algorithm>

#include "analysis/normalize.h"
#include "analysis/regions.h"
#include "util/text.h"

namespace fennix::store {
namespace {

// Without the closing bracket a marker also matches longer forms such as "[removed by moderator]".
// Markers are lower case because the title is lowered before the comparison.
constexpr std::string_view kModerationMarkers[] = {"[removed", "[dead",   "[deleted",
                                                   "[flagged", "[merged", "[dupe"};

bool is_moderated(std::string_view title) {
  // Every marker opens with "[", which no other character lower-cases to, so a title whose
  // first character after the spaces is another one is not moderated.
  size_t first = title.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return false;
  if (title[first] != '[') {
    // A byte of 0x80 or more belongs to a multi-byte character; only if that is a space can a "["
    // still follow, so only then is the whole title lowered.
    if (static_cast<unsigned char>(title[first]) < 0x80) return false;
    std::u32string lead = text::to_u32(text::cut(title.substr(first), 1));
    if (!text::is_space(lead[0])) return false;
  }
  std::string lowered = text::lower(text::trim(title));
  for (std::string_view marker : kModerationMarkers) {
    if (lowered.starts_with(marker)) return true;
  }
  return false;
}

// The members the listing reads or writes, as their keys are written.
enum Field { kTitle, kUrl, kQuote, kRegion, kSource, kPlatform, kLang, kStatus, kScanId, kOther };
// Indexed by Field, so the order must match the enum. The quotes are part of the keys because they
// are compared with raw JSON text.
constexpr std::string_view kFieldKeys[] = {"\"title\"",  "\"url\"",    "\"quote\"",
                                           "\"region\"", "\"source\"", "\"platform\"",
                                           "\"lang\"",   "\"status\"", "\"scan_id\""};

Field field_of(std::string_view key) {
  for (int f = kTitle; f < kOther; ++f)
    if (kFieldKeys[f] == key) return static_cast<Field>(f);
  return kOther;
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out += ',';
  out += key;
  out += ':';
  json::append_string(out, value);
}

}  // namespace

bool SignalLister::list(std::string_view data, std::string_view status, std::string_view scan_id,
                        std::string& out) {
  switch (list_canonical(data, status, scan_id, out)) {
    case Outcome::listed:
      return true;
    case Outcome::left_out:
      return false;
    case Outcome::needs_parse:
      return list_parsed(data, status, scan_id, out);
  }
  return false;
}

bool SignalLister::first_of_post(std::string_view title, std::string_view url,
                                 std::string_view quote) {
  if (is_moderated(title)) return false;
  std::string post = normalize::listing_key(url, quote);
  // A post without a key cannot be compared, so it is listed and not remembered.
  if (post.empty()) return true;
  if (posts_.contains(post)) return false;
  posts_.insert(keep(post));
  return true;
}

std::string_view SignalLister::keep(std::string_view key) {
  constexpr size_t kBlockBytes = 1 << 16;
  // A key that does not fit in the spare capacity opens a new block: with 65,530 of 65,536 bytes
  // used, a 10-byte key starts another. Growing the block instead would invalidate the views held
  // in posts_.
  if (key_blocks_.empty() ||
      key_blocks_.back().capacity() - key_blocks_.back().size() < key.size()) {
    key_blocks_.emplace_back().reserve(std::max(kBlockBytes, key.size()));
  }
  std::string& block = key_blocks_.back();
  block.append(key);
  return std::string_view(block).substr(block.size() - key.size());
}

SignalLister::Outcome SignalLister::list_canonical(std::string_view data, std::string_view status,
                                                   std::string_view scan_id, std::string& out) {
  if (!json::split_canonical(data, members_)) return Outcome::needs_parse;
  int at[kOther];
  std::fill(std::begin(at), std::end(at), -1);
  for (size_t i = 0; i < members_.size(); ++i) {
    Field f = field_of(members_[i].key);
    if (f != kOther) at[f] = static_cast<int>(i);
  }
  // The text of a read field, decoded when first asked for; missing and null read as empty.
  // Numbers and lists read differently as text, so they leave the row to the parsed path.
  std::string read[kStatus];
  bool decoded[kStatus] = {};
  auto field = [&](Field f) -> const std::string* {
    if (!decoded[f]) {
      decoded[f] = true;
      if (at[f] >= 0 && members_[at[f]].value != "null" &&
          !json::unescape(members_[at[f]].value, read[f]))
        return nullptr;
    }
    return &read[f];
  };
  const std::string *title = field(kTitle), *url = field(kUrl), *quote = field(kQuote);
  const std::string* region_now = field(kRegion);
  // needs_parse is returned only before first_of_post runs; after it, the parsed path would take
  // the row for a repeat of itself.
  if (!title || !url || !quote || !region_now) return Outcome::needs_parse;
  const bool fill_region = region_now->empty();
  std::string region;
  if (fill_region) {
    const std::string *source = field(kSource), *platform = field(kPlatform), *lang = field(kLang);
    if (!source || !platform || !lang) return Outcome::needs_parse;
    region = regions::region_of(*source, *platform, *lang);
  }
  const std::string_view region_text = region;
  if (!first_of_post(*title, *url, *quote)) return Outcome::left_out;

  // The stored text is copied in runs; only the members the listing sets are written anew.
  out.clear();
  out.reserve(data.size() + 64);
  // With status "new", {"id":"7","status":"x"} is copied up to the colon after the status key,
  // "new" is written, and copying resumes after "x". This needs the member views to lie inside
  // `data` in text order.
  const char* copied_to = data.data();
  for (size_t i = 0; i < members_.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::string_view* value = index == at[kStatus]                  ? &status
                                    : index == at[kScanId]                ? &scan_id
                                    : index == at[kRegion] && fill_region ? &region_text
                                                                          : nullptr;
    if (!value) continue;
    const std::string_view stored = members_[i].value;
    out.append(copied_to, stored.data());
    json::append_string(out, *value);
    copied_to = stored.data() + stored.size();
  }
  out.append(copied_to, data.data() + data.size() - 1);  // all but the closing brace
  // A missing region read as empty above, so `region` has been filled by now.
  if (at[kRegion] < 0) append_member(out, kFieldKeys[kRegion], region);
  if (at[kStatus] < 0) append_member(out, kFieldKeys[kStatus], status);
  if (at[kScanId] < 0) append_member(out, kFieldKeys[kScanId], scan_id);
  out += '}';
  return Outcome::listed;
}

bool SignalLister::list_parsed(std::string_view data, std::string_view status,
                               std::string_view scan_id, std::string& out) {
  std::optional<Json> sig = json::parse(data);
  // Broken JSON and values other than objects end here, as no further path follows.
  if (!sig || !sig->is_object()) return false;
  if (!first_of_post(json::str(*sig, "title"), json::str(*sig, "url"),
                     normalize::clean(json::member(*sig, "quote"))))
    return false;
  if (json::str(*sig, "region").empty()) {
    (*sig)["region"] = regions::region_of(json::str(*sig, "source"), json::str(*sig, "platform"),
                                          json::str(*sig, "lang"));
  }
  (*sig)["status"] = status;
  (*sig)["scan_id"] = scan_id;
  out = json::dump(*sig);
  return true;
}

}  // namespace fennix::store
