/*
 * Finds an already stored signal that repeats a new one, using MinHash bands to avoid comparing
 * against every row. find() turns the text into word-pair hashes and those into band keys, looks
 * up rows sharing a key, and confirms a few by post key or word overlap. remember() stores the
 * keys of that result under the signal's row, so later calls can meet it. The keys live in the
 * database, so a change to the hashing or word splitting stops new signals from meeting old ones.
 * The Grouper's statements and text buffers are reused between calls, so calls on one object must
 * not overlap.
 */
#include "store/near_duplicates.h"

#include <algorithm>
#include <limits>

#include "analysis/normalize.h"
#include "store/signal_tokens.h"
#include "util/text.h"

namespace fennix::near_duplicates {
namespace {

// At most four rows are confirmed for a signal, and each band key contributes at most four rows to
// choose from.
constexpr size_t kCandidates = 4;
constexpr long long kPerBand = 4;

// Each step can be undone, so different inputs give different results; unsigned overflow simply
// wraps.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Gives the same value in every run, which std::hash does not promise and stored keys need.
std::uint64_t hash_text(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

// The text a signal is compared by: what the person said, else the title.
std::string compared_text(const Json& sig) {
  std::string quote = json::str(sig, "quote");
  return quote.empty() ? json::str(sig, "title") : quote;
}

// The hashes of every two neighbouring words of the text: rarer than the words, so that two
// posts meet in a band only when they share runs of words, not merely common ones.
std::vector<std::uint64_t> shingles_of(std::string_view joined) {
  std::vector<std::string> words;
  signal_tokens::each_token(joined, signal_tokens::Mode::query, [&](const signal_tokens::Token& t) {
    words.emplace_back(t.text);
    return true;
  });
  std::vector<std::uint64_t> out;
  if (words.size() == 1) out.push_back(hash_text(words[0]));
  // Three words give two hashes and no words give none. The shift makes order count, so "tax help"
  // and "help tax" differ; writing i + 1 < size avoids the wrap of size - 1 on an empty list.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    out.push_back(mix(hash_text(words[i]) ^ (hash_text(words[i + 1]) << 1)));
  return out;
}

std::array<std::int64_t, kBands + 1> bands_of(const std::vector<std::uint64_t>& shingles,
                                              std::string_view post) {
  std::array<std::uint64_t, kBands * kRows> mins;
  mins.fill(std::numeric_limits<std::uint64_t>::max());
  // Each slot keeps the smallest value of its own hash function over all shingles. Two texts agree
  // in a slot about as often as the share of shingles they have in common.
  for (std::uint64_t h : shingles)
    for (size_t k = 0; k < mins.size(); ++k) mins[k] = std::min(mins[k], mix(h ^ mix(k + 1)));
  std::array<std::int64_t, kBands + 1> out{};
  for (int b = 0; b < kBands; ++b) {
    // Starting from the band's number keeps equal minima in different bands apart, as the lookup
    // sees only the key. A key matches, barring collisions, only if all kRows minima do.
    std::uint64_t key = mix(b);
    for (int r = 0; r < kRows; ++r) key = mix(key ^ mins[b * kRows + r]);
    // 0 means no key, and find() and remember() skip it; otherwise all signals without text would
    // meet.
    out[b] = shingles.empty() ? 0 : static_cast<std::int64_t>(key);
  }
  // The extra last key lets two copies of one post meet even when their texts differ.
  out[kBands] = post.empty() ? 0 : static_cast<std::int64_t>(mix(hash_text(post) ^ 0x5051));
  return out;
}

// Punctuation between Chinese characters is dropped, so that "对账，太难" reads as "对账太难";
// elsewhere it parts words.
std::string without_punctuation(std::string_view text) {
  const std::u32string s = text::to_u32(text);
  std::u32string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (signal_tokens::is_unspaced(s[i]) || signal_tokens::is_word_char(s[i])) {
      out += s[i];
      continue;
    }
    size_t next = i;
    while (next < s.size() && !signal_tokens::is_unspaced(s[next]) &&
           !signal_tokens::is_word_char(s[next]))
      ++next;
    // The whole run is judged by its neighbours: "a, b" becomes "a b", with one space for the
    // comma and blank together.
    const bool between_unspaced = !out.empty() && signal_tokens::is_unspaced(out.back()) &&
                                  next < s.size() && signal_tokens::is_unspaced(s[next]);
    if (!between_unspaced) out += U' ';
    // The loop's own increment then lands on `next`.
    i = next - 1;
  }
  return text::to_utf8(out);
}

}  // namespace

Words words_of(std::string_view text) {
  Words out;
  signal_tokens::each_token(without_punctuation(text), signal_tokens::Mode::query,
                            [&](const signal_tokens::Token& t) {
                              out.push_back(hash_text(t.text));
                              return true;
                            });
  // similarity() relies on this order and on each hash occurring once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Shared words over all distinct words, counted in one merge pass: {1,3,5} and {3,5,8} share 2 of
// 4, giving 0.5. An empty side gives 0, so two signals without words are not alike.
double similarity(const Words& a, const Words& b) {
  if (a.empty() || b.empty()) return 0;
  size_t shared = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    shared += a[i] == b[j];
    const bool step_a = a[i] <= b[j], step_b = b[j] <= a[i];
    i += step_a;
    j += step_b;
  }
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

Grouper::Grouper(sqlite::Database& db)
    : candidates_(db.prepare("SELECT signal FROM signal_bands WHERE band = ? LIMIT ?")),
      candidate_(db.prepare(
          "SELECT s.data, f.group_id FROM signals s JOIN signal_facts f ON f.rowid = s.rowid"
          " WHERE s.rowid = ?")),
      remember_(db.prepare("INSERT OR IGNORE INTO signal_bands (band, signal) VALUES (?, ?)")) {}

Grouping Grouper::find(const Json& sig) {
  Grouping out;
  const std::string text = compared_text(sig);
  normalize::listing_key(json::str(sig, "url"), json::str(sig, "quote"), post_);
  out.bands = bands_of(shingles_of(without_punctuation(text)), post_);
  // A few members of each band, however many it has, so that a band every post shares costs
  // no more than a rare one; those met in most bands are confirmed first.
  std::vector<std::pair<int, long long>> met;  // (bands shared, negated row), best first
  for (std::int64_t band : out.bands) {
    if (band == 0) continue;
    candidates_.reset();
    candidates_.bind_all(static_cast<long long>(band), static_cast<long long>(kPerBand));
    while (candidates_.step()) {
      const long long row = candidates_.integer(0);
      auto it =
          std::find_if(met.begin(), met.end(), [&](const auto& m) { return m.second == -row; });
      if (it == met.end())
        met.emplace_back(1, -row);
      else
        ++it->first;
    }
  }
  // Rows are negated so that ties go to the lowest row: (3,-20), (2,-5), (2,-9) tries row 20, then
  // 5, then 9.
  std::sort(met.begin(), met.end(), std::greater<>());
  if (met.size() > kCandidates) met.resize(kCandidates);
  const Words words = met.empty() ? Words() : words_of(text);
  for (const auto& [shared, negated_row] : met) {
    const long long row = -negated_row;
    candidate_.reset();
    candidate_.bind(1, row);
    if (!candidate_.step()) continue;  // its signal is gone
    if (!read_candidate(candidate_.text_view(0))) continue;
    normalize::listing_key(url_, quote_, other_post_);
    // The first candidate confirmed wins, even if a later one is more alike. Empty post keys must
    // not count as equal.
    if ((!post_.empty() && post_ == other_post_) ||
        similarity(words, words_of(quote_.empty() ? title_ : quote_)) >= kAlike) {
      out.group = candidate_.integer(1);
      break;
    }
  }
  return out;
}

bool Grouper::read_candidate(std::string_view data) {
  std::pair<std::string_view, std::string*> fields[] = {
      {"\"url\"", &url_}, {"\"quote\"", &quote_}, {"\"title\"", &title_}};
  // The buffers still hold the previous candidate, whose texts would otherwise stand in for fields
  // this record lacks.
  for (auto& [key, field] : fields) field->clear();
  if (json::split_canonical(data, members_)) {
    for (const json::RawMember& m : members_)
      for (auto& [key, field] : fields)
        if (m.key == key && !json::unescape(m.value, *field)) field->clear();
    return true;
  }
  std::optional<Json> record = json::parse(data);
  if (!record || !record->is_object()) return false;
  // The keys carry their JSON quotes to match raw members; here they are cut off, turning the five
  // characters of "url" into three.
  for (auto& [key, field] : fields) *field = json::str(*record, key.substr(1, key.size() - 2));
  return true;
}

// `rowid` must be the signal's row in signals, because find() looks the candidate up by it.
void Grouper::remember(std::int64_t rowid, const Grouping& grouping) {
  for (std::int64_t band : grouping.bands) {
    if (band == 0) continue;
    remember_.reset();
    remember_.bind_all(static_cast<long long>(band), static_cast<long long>(rowid));
    remember_.run();
  }
}

}  // namespace fennix::near_duplicates
