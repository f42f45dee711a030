/*
 * Keeps a ranked listing as small entries with their texts replaced by numbers, and answers lists,
 * pages and counts by walking them in order. Nothing here sorts the entries: add appends in call
 * order and merge weaves two ranked listings together, so results are best first only when the
 * input was. Lists, pages and counts share one filter, each, and so agree on what a query admits.
 * finish comes after the last add or merge, because counts answers a query that narrows nothing
 * from what finish stored.
 */
#include "store/signal_index.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace fennix::store {
namespace {

constexpr std::string_view kNoMoney = "none";

// Two keys sharing a hash would hide one post's signal until the index is next listed whole;
// at 64 bits that takes about four billion posts.
uint64_t post_hash(std::string_view post) {
  // Zero marks a signal without a post, so a real key hashing to 0 becomes 1; otherwise merge
  // would pass it over when matching posts.
  if (post.empty()) return 0;
  const uint64_t hash = std::hash<std::string_view>()(post);
  return hash == 0 ? 1 : hash;
}

}  // namespace

uint32_t SignalIndex::Names::id(std::string_view name) {
  // The number offered is the current size of names_, which grows only for a new text, so
  // names_[id] stays the text of id: two new texts get 0 and 1, a repeat its old number.
  auto [at, added] = ids_.try_emplace(std::string(name), static_cast<uint32_t>(names_.size()));
  if (added) names_.push_back(at->first);
  return at->second;
}

uint32_t SignalIndex::Names::find(std::string_view name) const {
  auto at = ids_.find(std::string(name));
  return at == ids_.end() ? kNone : at->second;
}

void SignalIndex::add(const IndexedSignal& sig) {
  entries_.push_back({sig.rowid, post_hash(sig.post), sig.score, dates_.id(sig.date),
                      sources_.id(sig.source), regions_.id(sig.region),
                      money_.id(sig.money.empty() ? kNoMoney : sig.money), sig.from_scan,
                      sig.high});
}

bool SignalIndex::ranks_before(const Entry& a, const Entry& b) const {
  if (a.score != b.score) return a.score > b.score;
  // Numbers follow first appearance, not the calendar, so differing dates are compared as text,
  // the greater first.
  if (a.date != b.date) return dates_[a.date] > dates_[b.date];
  return a.rowid < b.rowid;
}

void SignalIndex::merge(const SignalIndex& added) {
  std::vector<Entry> taken;
  std::unordered_map<uint64_t, size_t> added_posts;  // post -> its added entry
  for (Entry e : added.entries_) {
    // An entry's numbers hold only within its own index, so each is turned back into text there
    // and numbered anew here.
    e.date = dates_.id(added.dates_[e.date]);
    e.source = sources_.id(added.sources_[e.source]);
    e.region = regions_.id(added.regions_[e.region]);
    e.money = money_.id(added.money_[e.money]);
    if (e.post != kNoPost) added_posts[e.post] = taken.size();
    taken.push_back(e);
  }
  // Of a post in both, the entry that ranks after the other goes.
  std::vector<bool> replaced(entries_.size()), repeated(taken.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto at = added_posts.find(entries_[i].post);
    if (entries_[i].post == kNoPost || at == added_posts.end()) continue;
    if (ranks_before(taken[at->second], entries_[i]))
      replaced[i] = true;
    else
      repeated[at->second] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < taken.size(); ++i)
    if (!repeated[i]) taken[kept++] = taken[i];
  taken.resize(kept);
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + taken.size());
  size_t next = 0;
  // One pass is enough as both lists are ranked: with scores 9 and 5 indexed and 7 and 3 added, 7
  // goes in before 5, and 3 is left for the insert after the loop.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (replaced[i]) continue;
    for (; next < taken.size() && ranks_before(taken[next], entries_[i]); ++next)
      merged.push_back(taken[next]);
    merged.push_back(entries_[i]);
  }
  merged.insert(merged.end(), taken.begin() + static_cast<long>(next), taken.end());
  entries_ = std::move(merged);
}

template <typename Each>
void SignalIndex::each(const SignalQuery& query, Each each) const {
  // A value asked for: the number to match, kNone when no entry has it; kAny when not asked.
  constexpr uint32_t kAny = Names::kNone - 1;
  // Empty means not asked, so an empty source or region cannot be searched for; a missing money
  // level can, since add stores it as "none".
  auto wanted = [](const Names& names, const std::string& value) {
    return value.empty() ? kAny : names.find(value);
  };
  const uint32_t source = wanted(sources_, query.source), region = wanted(regions_, query.region),
                 money = wanted(money_, query.money);
  if (source == Names::kNone || region == Names::kNone || money == Names::kNone) return;
  for (const Entry& e : entries_) {
    if ((source != kAny && e.source != source) || (region != kAny && e.region != region) ||
        (money != kAny && e.money != money) || (query.without_scan && e.from_scan))
      continue;
    each(e);
  }
}

std::vector<long long> SignalIndex::rows(const SignalQuery& query) const {
  std::vector<long long> out;
  each(query, [&](const Entry& e) { out.push_back(e.rowid); });
  return out;
}

std::vector<long long> SignalIndex::page(const SignalQuery& query, size_t offset, size_t limit,
                                         size_t& total) const {
  std::vector<long long> out;
  total = 0;
  each(query, [&](const Entry& e) {
    // The first test keeps the unsigned subtraction from wrapping. With offset 20 and limit 10,
    // entries 20 to 29, counted from zero, are taken, and the walk goes on to complete the total.
    if (total >= offset && total - offset < limit) out.push_back(e.rowid);
    ++total;
  });
  return out;
}

namespace {

// A query that narrows by nothing but, perhaps, the sample.
bool only_sample_or_all(const SignalQuery& q) {
  return q.source.empty() && q.region.empty() && q.money.empty() && q.status.empty() &&
         q.words.empty();
}

}  // namespace

void SignalIndex::finish() {
  SignalQuery sample;
  sample.without_scan = true;
  all_counts_ = count({});
  sample_counts_ = count(sample);
}

Json SignalIndex::counts(const SignalQuery& query) const {
  if (only_sample_or_all(query)) return query.without_scan ? sample_counts_ : all_counts_;
  return count(query);
}

Json SignalIndex::count(const SignalQuery& query) const {
  std::vector<long long> by_source(sources_.size()), by_region(regions_.size()),
      by_money(money_.size());
  long long total = 0, high = 0;
  each(query, [&](const Entry& e) {
    ++total;
    high += e.high;
    ++by_source[e.source];
    ++by_region[e.region];
    ++by_money[e.money];
  });
  // Most first; equal counts in the order the values first appear in the listing.
  auto grouped = [](const Names& names, const std::vector<long long>& counts) {
    // A number can have a count of zero, through the query or because merge dropped its last
    // entry; such values are left out.
    std::vector<uint32_t> order;
    for (uint32_t id = 0; id < counts.size(); ++id)
      if (counts[id] > 0) order.push_back(id);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return counts[a] > counts[b]; });
    Json out = Json::object();
    for (uint32_t id : order) out[names[id]] = counts[id];
    return out;
  };
  long long paying = 0;
  for (std::string_view level : {"L3_paying", "L2_explicit_wtp"}) {
    // A level never numbered has no slot in by_money, so kNone must not be used as an index.
    const uint32_t id = money_.find(level);
    if (id != Names::kNone) paying += by_money[id];
  }
  return {{"total", total},
          {"high_confidence", high},
          {"paying_signals", paying},
          {"by_source", grouped(sources_, by_source)},
          {"by_region", grouped(regions_, by_region)},
          {"by_money", grouped(money_, by_money)}};
}

}  // namespace fennix::store
