/*
 * Counts dated posts per Monday-to-Sunday week and reads a direction from the counts, for
 * opportunity cards, for themes and for a typed keyword query. Dates become day numbers since
 * 1970-01-01, so a post's week is its distance from the window's first Monday divided by seven.
 * Counter is built from the cards and themes first, which fixes the window and the words to look
 * for; then add takes one signal at a time and finish hands over the result. of_library runs that
 * sequence over the store and keeps recent results in a process-wide cache, while of_keyword
 * streams the same store through a KeywordCounter without caching.
 */
#include "daily/trends.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/first_party.h"
#include "analysis/regions.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/word_finder.h"

namespace fennix::trends {
namespace {

// Marks a slot no signal has reached yet. Zero would not do, because the first counted signal has
// the number 0 and would look already seen.
constexpr size_t kNoSignal = static_cast<size_t>(-1);

// Frequent English words of four letters or more that any English quote holds: as card words
// they would relate a card to nearly every English post.
const std::unordered_set<std::string_view> COMMON_WORDS = {
    "about", "after", "also",  "been",  "being",  "could", "does",  "doing", "dont",   "each",
    "even",  "every", "from",  "have",  "having", "here",  "into",  "just",  "like",   "make",
    "many",  "more",  "most",  "much",  "need",   "only",  "other", "over",  "really", "should",
    "some",  "such",  "than",  "that",  "their",  "them",  "then",  "there", "these",  "they",
    "thing", "this",  "those", "very",  "want",   "were",  "what",  "when",  "where",  "which",
    "while", "will",  "with",  "would", "your",   "youre"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long days_from_civil(int y, int m, int d) {
  // January and February are counted as the end of the year before, so the leap day is the last
  // day of the shifted year and needs no special case.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369 and doy 306. That gives doe 135080,
  // and 4 * 146097 + 135080 - 719468 is 0.
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int year, month, day;
};

// The inverse of days_from_civil: the same shift and 400-year eras, undone step by step.
Civil civil_from_days(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the shifted year before, so the civil year is one higher for
  // them.
  return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// The Monday of the ISO week holding day z (1970-01-01 was a Thursday).
long long monday_of(long long z) { return z - ((z % 7 + 7 + 3) % 7); }

// Expects a Monday. An ISO week belongs to the year of its Thursday: Monday 2024-12-30 has the
// Thursday 2025-01-02, so the label is 2025-W01.
std::string week_label(long long monday) {
  long long thursday = monday + 3;
  int year = civil_from_days(thursday).year;
  long long week = (thursday - days_from_civil(year, 1, 1)) / 7 + 1;
  return fmt::format("{:04}-W{:02}", year, week);
}

// A leading "YYYY-MM-DD" that names a real day.
std::optional<long long> plain_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  auto read = [&](size_t at, size_t n, int& out) {
    auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + n, out);
    // The number must fill its whole field; "3x" as the day stops after one character and is
    // refused.
    return ec == std::errc() && p == text.data() + at + n;
  };
  if (!read(0, 4, y) || !read(5, 2, m) || !read(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  long long z = days_from_civil(y, m, d);
  // 31 February would come out as a day of March: not a real date.
  long long next_month = m < 12 ? days_from_civil(y, m + 1, 1) : days_from_civil(y + 1, 1, 1);
  if (z >= next_month) return std::nullopt;
  return z;
}

// The day of a signal's date text, read as the collectors write it.
std::optional<long long> day_of(std::string_view date) {
  // The written day wins over any conversion: "2024-05-03T23:30:00Z" counts on 3 May whatever the
  // local time zone. Only text that does not start with such a date goes on to the timestamp
  // parsers.
  if (auto z = plain_date(date)) return z;
  std::string trimmed = text::trim(date);
  if (auto z = plain_date(trimmed)) return z;
  std::optional<std::time_t> t = timefmt::parse_rfc2822(trimmed);
  if (!t) t = timefmt::parse_iso8601(trimmed);
  if (!t) return std::nullopt;
  // A parsed instant is placed on its local calendar day, since it has no leading date to take as
  // written.
  return plain_date(timefmt::local(*t, timefmt::kDate));
}

// Any region other than "cn", an empty one included, counts as intl, so the two split counts of a
// week add up to its total.
void count_in(Series& s, size_t week, bool cn) {
  ++s.counts[week];
  ++(cn ? s.cn : s.intl)[week];
}

// Every word of the cards and themes once, with the series it stands for.
struct Vocabulary {
  // words and owners run in parallel: owners[i] lists the series that words[i] stands for, and
  // index gives i for a word.
  std::vector<std::string> words;
  std::vector<std::vector<size_t>> owners;
  std::unordered_map<std::string, size_t> index;

  void add(std::string word, size_t series) {
    auto [it, fresh] = index.try_emplace(std::move(word), words.size());
    if (fresh) {
      // The word was moved into the map, so the copy has to come from the map's key.
      words.push_back(it->first);
      owners.emplace_back();
    }
    std::vector<size_t>& list = owners[it->second];
    // Looking at the last owner alone is enough to avoid duplicates because each series adds all
    // its words before the next one starts.
    if (list.empty() || list.back() != series) list.push_back(series);
  }
};

// The latest results of of_library by what they were computed from, newest last.
class LibraryCache {
 public:
  // Returns a copy, so the caller can use it after the lock is released.
  std::optional<Trends> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, t] : entries_)
      if (k == key) return t;
    return std::nullopt;
  }
  void keep(std::string key, const Trends& trends) {
    std::lock_guard lock(mutex_);
    // Two threads may have computed the same key at once; dropping the earlier entry keeps each
    // key in the list once.
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    entries_.emplace_back(std::move(key), trends);
    // The entry stored longest ago goes first; a lookup does not renew an entry's place.
    if (entries_.size() > kKept) entries_.pop_front();
  }

 private:
  static constexpr size_t kKept = 4;  // the owner's and a visitor's view, with room to spare
  std::mutex mutex_;
  std::deque<std::pair<std::string, Trends>> entries_;
};

// One cache for the whole process, created on first use; the language makes that initialization
// thread-safe.
LibraryCache& library_cache() {
  static LibraryCache cache;
  return cache;
}

// A card's first-party evidence as dated posts (analysis/first_party.h): each of its listed
// leads, and each prepayment its experiment recorded, on the day it was recorded.
std::vector<DatedSignal> first_party_dated(const Json& card) {
  static const Json kNone = Json::array();
  std::vector<DatedSignal> out;
  const Json& evidence = json::member(card, "first_party");
  if (!evidence.is_object()) return out;
  const Json& leads = json::member(evidence, "signals");
  for (const Json& sig : leads.is_array() ? leads : kNone) {
    DatedSignal& d = out.emplace_back();
    for (auto [field, key] : {std::pair{&DatedSignal::id, "id"},
                              {&DatedSignal::date, "date"},
                              {&DatedSignal::region, "region"},
                              {&DatedSignal::title, "title"},
                              {&DatedSignal::quote, "quote"},
                              {&DatedSignal::url, "url"},
                              {&DatedSignal::money_level, "money_level"}})
      d.*field = json::str(sig, key);
  }
  const Json& lines = json::member(evidence, "lines");
  for (const Json& line : lines.is_array() ? lines : kNone) {
    if (json::str(line, "kind") != "prepay") continue;
    // One signal per prepayment: a line with 2 added gives two, and zero or a negative number
    // gives none.
    for (long long n = json::integer(line, "added", 0); n > 0; --n) {
      DatedSignal& d = out.emplace_back();
      // The id must come out the same each time for an unchanged card, because add_card links
      // these ids and of_library later counts signals built by a second call. For card "c1"
      // without leads, a line with 2 added gives prepay-c1-1-2 and prepay-c1-2-1.
      d.id = fmt::format("prepay-{}-{}-{}", json::str(card, "id"), out.size(), n);
      d.date = json::str(line, "date");
      d.region = regions::region_of(first_party::kSource, first_party::kPlatform);
      d.money_level = "L3_paying";
    }
  }
  return out;
}
}  // namespace

// Compares weeks 4 to 7 (a) with the weeks from 8 on (b). The first four weeks matter only for the
// total and for where the peak lies.
State state_of(const Weekly& counts) {
  int total = 0, a = 0, b = 0, high = -1;
  size_t peak = 0;
  for (size_t i = 0; i < kWeeks; ++i) {
    total += counts[i];
    if (i >= 4 && i < 8) a += counts[i];
    if (i >= 8) b += counts[i];
    // A tie moves the peak to the later week, and starting from -1 lets week 0 qualify even with
    // no posts.
    if (counts[i] >= high) {
      high = counts[i];
      peak = i;
    }
  }
  if (total < 5) return State::too_few;
  // Rising needs at least half as many again as before: a = 2 and b = 3 just qualifies, since 6 >=
  // 6.
  if (b >= 3 && 2 * b >= 3 * a) return State::rising;
  // Fading means at most half is left: a = 4 and b = 2 qualifies. It is tested before peaked, as
  // the same counts may satisfy both.
  if (a >= 3 && 2 * b <= a) return State::fading;
  // A milder drop than fading: a = 5 and b = 3 ends here if the highest week is one of weeks 4 to
  // 7.
  if (peak >= 4 && peak < 8 && b < a) return State::peaked;
  return State::steady;
}

// The stable key written to JSON and to the cards' trend_state. The switch has no default, so a
// compiler can warn when a new state is not handled; the last return covers values outside the
// enum.
std::string_view name(State state) {
  switch (state) {
    case State::too_few:
      return "too_few";
    case State::rising:
      return "rising";
    case State::fading:
      return "fading";
    case State::peaked:
      return "peaked";
    case State::steady:
      return "steady";
  }
  return "too_few";
}

// The text to display, paired with the key from name; a new state needs an entry in both.
std::string_view label(State state) {
  switch (state) {
    case State::too_few:
      return "样本太少";
    case State::rising:
      return "上升";
    case State::fading:
      return "回落";
    case State::peaked:
      return "见顶";
    case State::steady:
      return "平稳";
  }
  return "样本太少";
}

// For 2024-05-08, a Wednesday, and two weeks this gives 4/29–5/5 and 5/6–5/12. The last entry is
// the week holding today, which may still be running.
std::vector<std::string> week_days(std::string_view today, size_t weeks) {
  std::vector<std::string> out;
  const long long first =
      monday_of(plain_date(today).value_or(0)) - 7 * static_cast<long long>(weeks - 1);
  for (size_t i = 0; i < weeks; ++i) {
    const Civil from = civil_from_days(first + 7 * static_cast<long long>(i));
    const Civil to = civil_from_days(first + 7 * static_cast<long long>(i) + 6);
    out.push_back(fmt::format("{}/{}–{}/{}", from.month, from.day, to.month, to.day));
  }
  return out;
}

// Must start from the same Monday as week_days and the counters, since readers pair labels, day
// ranges and counts by position.
std::array<std::string, kWeeks> week_labels(std::string_view today) {
  std::array<std::string, kWeeks> out;
  long long first = monday_of(plain_date(today).value_or(0)) - 7 * (kWeeks - 1);
  for (size_t i = 0; i < kWeeks; ++i) out[i] = week_label(first + 7 * static_cast<long long>(i));
  return out;
}

// Chinese text has no spaces between words, so each pair of neighbouring characters serves as a
// word: 发票工具 gives 发票, 票工 and 工具. Runs of ASCII letters give one lowercase word if they have four
// letters or more. Each word is returned once, in order of first appearance.
std::vector<std::string> card_words(const Json& card) {
  const auto is_cjk = [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; };
  const auto is_letter = [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto keep = [&](std::string word) {
    if (!COMMON_WORDS.contains(word) && seen.insert(word).second) out.push_back(std::move(word));
  };
  for (const char* field : {"name_zh", "persona_zh", "pain_zh"}) {
    const std::u32string s = text::to_u32(json::str(card, field));
    for (size_t i = 0; i < s.size();) {
      size_t j = i + 1;
      if (is_letter(s[i])) {
        while (j < s.size() && is_letter(s[j])) ++j;
        if (j - i >= 4) keep(text::ascii_lower(text::to_utf8(s.substr(i, j - i))));
      } else if (is_cjk(s[i]) && j < s.size() && is_cjk(s[j])) {
        keep(text::to_utf8(s.substr(i, 2)));
      }
      // A letter run is skipped whole, even when too short to keep; otherwise the step is one
      // character, which makes the Chinese pairs overlap.
      i = is_letter(s[i]) ? j : i + 1;
    }
  }
  return out;
}

struct Counter::Work {
  Trends out;
  // Day number of the Monday that opens the oldest week.
  long long first = 0;
  Vocabulary vocabulary;
  std::unordered_map<std::string, std::vector<size_t>> evidence;  // signal id → card series
  // Optional because it can be built only once the vocabulary is complete.
  std::optional<WordFinder> finder;
  std::vector<size_t> series_seen, word_seen;  // the last signal that reached each
  std::vector<size_t> found_for;               // the signal that found_words[s] counts for
  std::vector<int> found_words;                // card words the current signal holds, per series
  // Number of the next signal inside the window. The arrays above store this number as a stamp, so
  // nothing has to be cleared between signals.
  size_t signal = 0;

  Series& series(size_t at) {
    // One index covers both lists: with 10 cards, series 12 is the theme at position 2.
    return at < out.cards.size() ? out.cards[at] : out.themes[at - out.cards.size()];
  }
  void add_card(const Json& card, const std::unordered_set<std::string>& shared);
};

// Registers a card's distinctive words and the ids of the signals it rests on. A card left with no
// words can still be reached through those ids.
void Counter::Work::add_card(const Json& card, const std::unordered_set<std::string>& shared) {
  size_t at = out.cards.size();
  out.cards.push_back({json::str(card, "id"), json::str(card, "name_zh")});
  for (std::string& w : card_words(card))
    if (!shared.contains(w)) vocabulary.add(std::move(w), at);
  auto link = [&](const std::string& id) {
    if (id.empty()) return;
    std::vector<size_t>& list = evidence[id];
    // The same id may stand in both evidence and source_signals; one link per card is enough.
    if (list.empty() || list.back() != at) list.push_back(at);
  };
  const Json& items = json::member(card, "evidence");
  if (items.is_array())
    for (const Json& e : items) link(json::str(e, "signal_id"));
  const Json& ids = json::member(card, "source_signals");
  if (ids.is_array())
    for (const Json& id : ids)
      if (id.is_string()) link(id.get<std::string>());
  // Prepayment signals get no text in first_party_dated, so this link is what ties them to their
  // card.
  for (const DatedSignal& own : first_party_dated(card)) link(own.id);
}

Counter::Counter(const Json& cards, std::string_view today, std::span<const insights::Theme> themes)
    : work_(std::make_unique<Work>()) {
  Work& w = *work_;
  w.out.weeks = week_labels(today);
  w.out.days = week_days(today, kWeeks);
  w.first = monday_of(plain_date(today).value_or(0)) - 7 * (kWeeks - 1);
  // Cards are counted before themes, so a series' index is its place in cards then themes.
  std::vector<const Json*> listed;
  for (const Json& card : cards)
    if (card.is_object()) listed.push_back(&card);
  w.out.cards.reserve(listed.size());
  w.out.themes.reserve(themes.size());
  // A word that many cards share tells none of them apart.
  std::unordered_map<std::string, size_t> cards_with;
  for (const Json* card : listed)
    for (const std::string& word : card_words(*card)) ++cards_with[word];
  // With 20 cards a word may occur in up to 5 of them and is dropped from the sixth on; with few
  // cards the limit stays at 2. card_words lists a word once per card, so the tally counts cards,
  // not occurrences.
  const size_t most = std::max<size_t>(2, listed.size() / 4);
  std::unordered_set<std::string> shared;
  for (const auto& [word, n] : cards_with)
    if (n > most) shared.insert(word);
  for (const Json* card : listed) w.add_card(*card, shared);
  for (const insights::Theme& theme : themes) {
    size_t at = w.out.cards.size() + w.out.themes.size();
    w.out.themes.push_back({std::string(theme.name), std::string(theme.name)});
    // Theme words skip the shared-word filter, and a single one of them is enough to count a post.
    for (std::string_view word : theme.words) w.vocabulary.add(std::string(word), at);
  }
  // Comes after the last vocabulary.add, because the positions it reports index words and owners.
  w.finder.emplace(w.vocabulary.words);
  w.series_seen.assign(w.out.cards.size() + w.out.themes.size(), kNoSignal);
  w.found_for.assign(w.series_seen.size(), kNoSignal);
  w.found_words.assign(w.series_seen.size(), 0);
  w.word_seen.assign(w.vocabulary.words.size(), kNoSignal);
}

// Defined here, where Work is a complete type, as the unique_ptr needs that to delete it.
Counter::~Counter() = default;

// The window's first day as text, given to the store as the start of the signals to read. add
// still checks both ends of the window itself.
std::string Counter::first_day() const {
  Civil c = civil_from_days(work_->first);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// Cards plus themes. It reads a stamp array, so the answer stays right after finish has moved the
// series out.
size_t Counter::size() const { return work_->series_seen.size(); }

// Counts a signal at most once per series and calls related, if given, for each series it counted
// in. Must not be called after finish, which takes the series away.
void Counter::add(const DatedSignal& sig, const std::function<void(size_t series)>& related) {
  Work& w = *work_;
  std::optional<long long> day = day_of(sig.date);
  // Undated signals, older ones and those dated after the current week are dropped before they get
  // a number.
  if (!day || *day < w.first || *day >= w.first + 7 * static_cast<long long>(kWeeks)) return;
  size_t week = static_cast<size_t>((*day - w.first) / 7);
  bool cn = sig.region == "cn";
  size_t i = w.signal++;
  auto hit = [&](size_t s) {
    // A series can be reached by several words and by an evidence link; only the first one counts.
    if (w.series_seen[s] == i) return;
    w.series_seen[s] = i;
    count_in(w.series(s), week, cn);
    if (related) related(s);
  };
  const size_t cards = w.out.cards.size();
  auto on_word = [&](size_t word) {
    // Without this stamp a word repeated in title and quote would count as two different words and
    // could meet a card's threshold alone.
    if (w.word_seen[word] == i) return;
    w.word_seen[word] = i;
    for (size_t s : w.vocabulary.owners[word]) {
      // The tally is reset when a signal first touches the series, which spares clearing the whole
      // array for every post.
      if (w.found_for[s] != i) {
        w.found_for[s] = i;
        w.found_words[s] = 0;
      }
      // A card needs kCardWordsNeeded different words, as a single pair of characters is weak
      // proof; a theme needs one.
      if (++w.found_words[s] >= (s < cards ? kCardWordsNeeded : 1)) hit(s);
    }
  };
  // The pain is usually the start of the quote: reading it again finds nothing new.
  w.finder->each(sig.title, on_word);
  w.finder->each(sig.quote, on_word);
  // An empty pain is skipped too, since every text starts with the empty string.
  if (!sig.quote.starts_with(sig.pain)) w.finder->each(sig.pain, on_word);
  if (sig.pain_zh != sig.pain && !sig.quote.starts_with(sig.pain_zh))
    w.finder->each(sig.pain_zh, on_word);
  // A signal the card cites counts for it whatever words it holds.
  if (auto it = w.evidence.find(sig.id); it != w.evidence.end())
    for (size_t s : it->second) hit(s);
}

// Call once, after the last add: the states are read from the final counts and the result is moved
// out.
Trends Counter::finish() {
  Trends out = std::move(work_->out);
  for (Series& s : out.cards) s.state = state_of(s.counts);
  for (Series& s : out.themes) s.state = state_of(s.counts);
  return out;
}

Trends count(const std::vector<DatedSignal>& signals, const Json& cards, std::string_view today,
             std::span<const insights::Theme> themes) {
  Counter counter(cards, today, themes);
  for (const DatedSignal& sig : signals) counter.add(sig);
  return counter.finish();
}

void mark_states(Json& cards, const Trends& trends) {
  // The keys are views into the ids held by trends, which outlives this map. If an id occurs
  // twice, the first series gives the state.
  std::unordered_map<std::string_view, State> states;
  for (const Series& s : trends.cards) states.emplace(s.id, s.state);
  for (Json& card : cards) {
    if (!card.is_object()) continue;
    auto it = states.find(json::str(card, "id"));
    // A card that was not part of the count is marked too_few, so each card object ends up with a
    // state.
    card["trend_state"] = name(it == states.end() ? State::too_few : it->second);
  }
}

Json to_json(const Trends& trends) {
  // Cards and themes share one shape; a theme's id is the same as its name.
  auto list = [](const std::vector<Series>& all) {
    Json out = Json::array();
    for (const Series& s : all) {
      Json j = Json::object();
      j["id"] = s.id;
      j["name"] = s.name;
      j["counts"] = s.counts;
      j["cn"] = s.cn;
      j["intl"] = s.intl;
      j["state"] = name(s.state);
      j["label"] = label(s.state);
      out.push_back(std::move(j));
    }
    return out;
  };
  Json out = Json::object();
  out["ok"] = true;
  out["weeks"] = trends.weeks;
  out["days"] = trends.days;
  out["cards"] = list(trends.cards);
  out["themes"] = list(trends.themes);
  return out;
}

Trends of_library(const Store& store, bool unscanned_only) {
  std::string today = timefmt::today();
  // The key holds what the result depends on: the store, the view, the day that sets the window,
  // and the library version. The version is read before counting, so if it changes meanwhile the
  // result stays under the old key and the next call counts again.
  std::string key =
      fmt::format("{}|{}|{}|{}", store.path(), unscanned_only, today, store.library_version());
  if (std::optional<Trends> kept = library_cache().find(key)) return std::move(*kept);
  Json cards = store.listed_cards();
  Counter counter(cards, today);
  // Signals are streamed from the store into the counter, so the library is not gathered in a list
  // here.
  store.each_dated_signal(counter.first_day(), [&](const DatedSignal& sig) {
    if (!unscanned_only || sig.scan_id.empty()) counter.add(sig);
  });
  // A card's leads and prepayments count in its weeks too, but only for the owner: a visitor's
  // trends read the unscanned library alone.
  if (!unscanned_only)
    for (const Json& card : cards)
      for (const DatedSignal& own : first_party_dated(card)) counter.add(own);
  Trends out = counter.finish();
  library_cache().keep(std::move(key), out);
  return out;
}

}  // namespace fennix::trends

namespace fennix::trends {

// Exact match on the two levels; any other text, an empty one included, is not paying.
bool is_paying(std::string_view level) {
  return level == "L3_paying" || level == "L2_explicit_wtp";
}

KeywordCounter::KeywordCounter(std::string_view query, std::string_view today, size_t weeks) {
  out_.query = text::clean(query);
  // Matching ignores case, as add lowers the post's text as well. A query without words leaves the
  // list empty, and then each signal inside the window matches.
  for (const std::string& word : text::split(text::lower(out_.query), " "))
    if (!word.empty()) words_.push_back(word);
  first_ = monday_of(plain_date(today).value_or(0)) - 7 * static_cast<long long>(weeks - 1);
  for (size_t i = 0; i < weeks; ++i)
    out_.weeks.push_back(week_label(first_ + 7 * static_cast<long long>(i)));
  out_.days = week_days(today, weeks);
  out_.by_week.resize(weeks);
}

std::string KeywordCounter::first_day() const {
  Civil c = civil_from_days(first_);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// A post matches when all query words occur in it, though they may be spread over different
// fields: one in the title, another in the quote.
void KeywordCounter::add(const DatedSignal& sig) {
  std::optional<long long> day = day_of(sig.date);
  // The window is as long as by_week, so the week index below stays in range; with zero weeks
  // nothing is accepted.
  const long long span = 7 * static_cast<long long>(out_.by_week.size());
  if (!day || *day < first_ || *day >= first_ + span) return;
  const std::string texts =
      text::lower(sig.title + "\n" + sig.quote + "\n" + sig.pain + "\n" + sig.pain_zh);
  for (const std::string& word : words_)
    if (!text::contains(texts, word)) return;
  KeywordWeek& week = out_.by_week[static_cast<size_t>((*day - first_) / 7)];
  const bool cn = sig.region == "cn";
  const bool paying = is_paying(sig.money_level);
  ++week.count;
  ++(cn ? week.cn : week.intl);
  week.paying += paying;
  // Only the list of posts is capped; the counts above go on. The posts kept are the first to
  // arrive, so the order of the calls decides which are shown. One without a title shows its
  // Chinese pain instead, or the plain pain if that is empty too.
  if (week.posts.size() < kPostsPerWeek)
    week.posts.push_back(
        {sig.id, sig.title.empty() ? sig.pain_zh.empty() ? sig.pain : sig.pain_zh : sig.title,
         sig.url, sig.region, sig.date, paying});
}

// The flag keeps only signals without a scan id, the same rule as in of_library. Each call reads
// the store again.
KeywordTrend of_keyword(const Store& store, std::string_view query, size_t weeks,
                        bool unscanned_only) {
  KeywordCounter counter(query, timefmt::today(), weeks);
  store.each_dated_signal(counter.first_day(), [&](const DatedSignal& sig) {
    if (!unscanned_only || sig.scan_id.empty()) counter.add(sig);
  });
  return counter.finish();
}

// Turns the weeks into parallel arrays: position i in counts, cn, intl, paying and posts is the
// week at position i in weeks and days. A week without posts gets an empty list, which keeps the
// positions aligned.
Json to_json(const KeywordTrend& trend) {
  Json counts = Json::array(), cn = Json::array(), intl = Json::array(), paying = Json::array();
  Json posts = Json::array();
  for (const KeywordWeek& week : trend.by_week) {
    counts.push_back(week.count);
    cn.push_back(week.cn);
    intl.push_back(week.intl);
    paying.push_back(week.paying);
    Json listed = Json::array();
    for (const KeywordPost& p : week.posts)
      listed.push_back({{"id", p.id},
                        {"title", p.title},
                        {"url", p.url},
                        {"region", p.region},
                        {"date", p.date},
                        {"paying", p.paying}});
    posts.push_back(std::move(listed));
  }
  Json out = Json::object();
  out["ok"] = true;
  out["q"] = trend.query;
  out["weeks"] = trend.weeks;
  out["days"] = trend.days;
  out["counts"] = std::move(counts);
  out["cn"] = std::move(cn);
  out["intl"] = std::move(intl);
  out["paying"] = std::move(paying);
  out["posts"] = std::move(posts);
  return out;
}

}  // namespace fennix::trends
