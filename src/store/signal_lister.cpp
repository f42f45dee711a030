#include "store/signal_lister.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "analysis/normalize.h"
#include "analysis/regions.h"
#include "util/text.h"

namespace fennix::store {
namespace {

// Without the closing bracket a marker also matches longer forms such as "[removed by moderator]".
// Markers are lower case because the title is lowered before the comparison.
constexpr std::string_view kModerationMarkers[] = {"[removed", "[dead",   "[deleted",
                                                   "[flagged", "[merged", "[dupe"};

}  // namespace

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

std::string listed_region(const Json& sig) {
  std::string region = json::str(sig, "region");
  if (!region.empty()) return region;
  return regions::region_of(json::str(sig, "source"), json::str(sig, "platform"),
                            json::str(sig, "lang"));
}

namespace {

// The members the listing reads or writes, and their keys as written.
enum Field { kTitle, kUrl, kQuote, kRegion, kSource, kPlatform, kLang, kStatus, kScanId, kOther };
constexpr std::string_view kFieldKeys[kOther] = {"\"title\"",  "\"url\"",    "\"quote\"",
                                                 "\"region\"", "\"source\"", "\"platform\"",
                                                 "\"lang\"",   "\"status\"", "\"scan_id\""};
// The members the listing sets, in the order it adds those the record lacks.
constexpr Field kSetFields[] = {kRegion, kStatus, kScanId};

// Most keys are none of the fields, so a key is looked up in a table of sixteen slots by a hash
// that no two fields share, and compared once.
constexpr size_t kShortestKey = std::ranges::min(kFieldKeys, {}, &std::string_view::size).size();
constexpr size_t kLongestKey = std::ranges::max(kFieldKeys, {}, &std::string_view::size).size();
constexpr size_t key_slot(std::string_view key) {
  return (key.size() + static_cast<unsigned char>(key[1]) +
          4 * static_cast<unsigned char>(key[2])) %
         16;
}

constexpr std::array<Field, 16> kKeySlots = [] {
  std::array<Field, 16> slots{};
  slots.fill(kOther);
  for (int f = kTitle; f < kOther; ++f) slots[key_slot(kFieldKeys[f])] = static_cast<Field>(f);
  return slots;
}();

static_assert([] {
  for (int f = kTitle; f < kOther; ++f)
    if (kKeySlots[key_slot(kFieldKeys[f])] != f) return false;
  return true;
}());

Field field_of(std::string_view key) {
  if (key.size() < kShortestKey || key.size() > kLongestKey) return kOther;
  const Field f = kKeySlots[key_slot(key)];
  return f != kOther && kFieldKeys[f] == key ? f : kOther;
}

std::string_view unquoted(std::string_view key) { return key.substr(1, key.size() - 2); }

}  // namespace

template <typename Canonical, typename Parsed>
bool SignalLister::list_with(std::string_view data, std::string_view status,
                             std::string_view scan_id, std::string& post, Canonical canonical,
                             Parsed parsed) {
  switch (check_canonical(data, post)) {
    case Outcome::listed:
      canonical();
      return true;
    case Outcome::left_out:
      return false;
    case Outcome::needs_parse:
      break;
  }
  std::optional<Json> sig = list_parsed(data, status, scan_id, post);
  if (sig) parsed(*sig);
  return sig.has_value();
}

bool SignalLister::list(std::string_view data, std::string_view status, std::string_view scan_id,
                        std::string& out, std::string& post) {
  return list_with(
      data, status, scan_id, post, [&] { write_canonical(data, status, scan_id, out); },
      [&](const Json& sig) { json::append_value(out, sig); });
}

bool SignalLister::list(std::string_view data, std::string_view status, std::string_view scan_id,
                        Json& out, std::string& post) {
  // The parsed tree is read back from its text, whose writing repairs broken UTF-8 in the
  // columns.
  return list_with(
      data, status, scan_id, post, [&] { build_canonical(status, scan_id, out); },
      [&](const Json& sig) { out = *json::parse(json::dump(sig)); });
}

bool SignalLister::check(std::string_view data, std::string_view status, std::string_view scan_id,
                         std::string& post, std::string& region) {
  return list_with(
      data, status, scan_id, post, [&] { region = region_; },
      [&](const Json& sig) { region = json::str(sig, "region"); });
}

bool ListedPosts::first(std::string_view post) {
  if (post.empty()) return true;
  // Kept first so that the post is hashed once; the copy of a repeat stays unused in the pool.
  char* kept = static_cast<char*>(pool_.allocate(post.size(), 1));
  std::memcpy(kept, post.data(), post.size());
  return posts_.insert(std::string_view(kept, post.size())).second;
}

bool SignalLister::read(int f, std::string_view& text) {
  text = {};
  if (at_[f] < 0) return true;
  const std::string_view value = members_[at_[f]].value;
  if (value == "null") return true;
  if (value.front() != '"') return false;
  // Most values hold no escape and are read where they stand.
  text = unquoted(value);
  if (text.find('\\') == std::string_view::npos) return true;
  json::unescape(value, unescaped_[f]);
  text = unescaped_[f];
  return true;
}

SignalLister::Outcome SignalLister::check_canonical(std::string_view data, std::string& post) {
  static_assert(kOther == kFields);
  if (!json::split_canonical(data, members_)) return Outcome::needs_parse;
  std::fill(std::begin(at_), std::end(at_), -1);
  fields_.resize(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) {
    fields_[i] = field_of(members_[i].key);
    if (fields_[i] != kOther) at_[fields_[i]] = static_cast<int>(i);
  }
  // Numbers and lists read differently as text, so they leave the row to the parsed path.
  std::string_view title, url, quote, region_now;
  if (!read(kTitle, title) || !read(kUrl, url) || !read(kQuote, quote) ||
      !read(kRegion, region_now))
    return Outcome::needs_parse;
  fill_region_ = region_now.empty();
  region_ = region_now;
  if (fill_region_) {
    std::string_view source, platform, lang;
    if (!read(kSource, source) || !read(kPlatform, platform) || !read(kLang, lang))
      return Outcome::needs_parse;
    region_ = regions::region_of(source, platform, lang);
  }
  if (is_moderated(title)) return Outcome::left_out;
  normalize::listing_key(url, quote, post);
  return Outcome::listed;
}

bool SignalLister::sets(int f) const {
  return f == kStatus || f == kScanId || (f == kRegion && fill_region_);
}

std::string_view SignalLister::set_value(int f, std::string_view status,
                                         std::string_view scan_id) const {
  return f == kRegion ? std::string_view(region_) : f == kStatus ? status : scan_id;
}

void SignalLister::write_canonical(std::string_view data, std::string_view status,
                                   std::string_view scan_id, std::string& out) const {
  // The stored text is copied in runs; only the members the listing sets are written anew.
  const size_t start = out.size();
  const char* copied_to = data.data();
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!sets(fields_[i])) continue;
    const std::string_view stored = members_[i].value;
    out.append(copied_to, stored.data());
    json::append_string(out, set_value(fields_[i], status, scan_id));
    copied_to = stored.data() + stored.size();
  }
  out.append(copied_to, data.data() + data.size() - 1);  // all but the closing brace
  for (Field f : kSetFields) {
    if (at_[f] >= 0) continue;
    if (out.size() > start + 1) out += ',';
    out += kFieldKeys[f];
    out += ':';
    json::append_string(out, set_value(f, status, scan_id));
  }
  out += '}';
}

void SignalLister::build_canonical(std::string_view status, std::string_view scan_id,
                                   Json& out) const {
  out = Json::object();
  // Keys are known to be distinct, so members are appended without looking any up.
  auto& record = out.get_ref<Json::object_t&>();
  record.reserve(members_.size() + std::size(kSetFields));
  for (size_t i = 0; i < members_.size(); ++i) {
    std::string key;
    json::unescape(members_[i].key, key);
    record.emplace_back(std::move(key),
                        sets(fields_[i]) ? json::string_tree(set_value(fields_[i], status, scan_id))
                                         : json::canonical_tree(members_[i].value));
  }
  for (Field f : kSetFields) {
    if (at_[f] < 0)
      record.emplace_back(unquoted(kFieldKeys[f]),
                          json::string_tree(set_value(f, status, scan_id)));
  }
}

std::optional<Json> SignalLister::list_parsed(std::string_view data, std::string_view status,
                                              std::string_view scan_id, std::string& post) {
  std::optional<Json> sig = json::parse(data);
  if (!sig || !sig->is_object() || is_moderated(json::str(*sig, "title"))) return std::nullopt;
  normalize::listing_key(json::str(*sig, "url"), normalize::clean(json::member(*sig, "quote")),
                         post);
  if (json::str(*sig, "region").empty()) {
    (*sig)["region"] = regions::region_of(json::str(*sig, "source"), json::str(*sig, "platform"),
                                          json::str(*sig, "lang"));
  }
  (*sig)["status"] = status;
  (*sig)["scan_id"] = scan_id;
  return sig;
}

}  // namespace fennix::store
