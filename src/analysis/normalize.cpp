#include "analysis/normalize.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/regions.h"
#include "util/endpoints.h"
#include "util/hash.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::normalize {
namespace {

bool ascii_digits(std::string_view s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool starts_with_year_month(std::string_view s) {
  return ascii_digits(s, 0, 4) && s.size() >= 7 && s[4] == '-' && ascii_digits(s, 5, 2);
}

std::string hex_prefix(std::string_view data, size_t digits) {
  return hash::md5_hex(data).substr(0, digits);
}

// Escapes ASCII punctuation, so the dot in "a.b" matches only a dot. Bytes from 0x80 up are copied
// as they are, because a backslash between them would break a UTF-8 character.
std::string regex_escape(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ascii_alnum && static_cast<unsigned char>(c) < 0x80) out += '\\';
    out += c;
  }
  return out;
}

// Besides the three multi-item endpoints, the review page ("/us/review?id=…", also the link the
// feeds give every entry) and the store page ("/cn/app/id…") are the one address the App Store
// collectors give every review of an app that has no link of its own. Each branch of the
// pattern is a service's host and what must follow it.
struct FeedBranch {
  std::string_view service, after;
};
constexpr FeedBranch kFeedBranches[] = {
    {"itunes", "/.*/(?:rss|reviews)"},
    {"hn_api", "/api"},
    {"arctic_shift", "/api"},
    {"itunes", "/[a-z]{2}/review(?:[?#]|$)"},
    {"appstore_web", "/[a-z]{2}/app/id[0-9]+(?:[?#]|$)"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The feed pattern of one endpoint table. Every branch opens with a host, so an address that
// holds none of them in any case cannot match; for hosts and an address of ASCII only that is
// tested first, which spares nearly every listed address the pattern.
class FeedPattern {
 public:
  FeedPattern() : FeedPattern(hosts_of_branches()) {}

  bool search(std::string_view url) const { return may_match(url) && re_.search(url); }

 private:
  explicit FeedPattern(const std::vector<std::string>& hosts)
      : needles_(needles(hosts)), re_(pattern(hosts), Regex::kCaseless) {
    for (const std::string& host : needles_) {
      const char first = host[0];
      opens_[static_cast<unsigned char>(first)] = true;
      if (first >= 'a' && first <= 'z') opens_[static_cast<unsigned char>(first - 'a' + 'A')] = true;
    }
  }

  static std::vector<std::string> hosts_of_branches() {
    std::vector<std::string> hosts;
    for (const FeedBranch& branch : kFeedBranches) hosts.push_back(endpoints::host(branch.service));
    return hosts;
  }

  static std::string pattern(const std::vector<std::string>& hosts) {
    std::string out;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (i > 0) out += '|';
      out += regex_escape(hosts[i]);
      out += kFeedBranches[i].after;
    }
    return out;
  }

  // The hosts lower-cased, each once; none when one of them is empty or not ASCII.
  static std::vector<std::string> needles(std::vector<std::string> hosts) {
    for (std::string& host : hosts) {
      if (host.empty()) return {};
      for (char& c : host) {
        if (static_cast<unsigned char>(c) >= 0x80) return {};
        c = ascii_lower(c);
      }
    }
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
  }

  bool may_match(std::string_view url) const {
    if (needles_.empty()) return true;
    for (size_t i = 0; i < url.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(url[i]);
      if (c >= 0x80) return true;
      if (opens_[c] && std::any_of(needles_.begin(), needles_.end(), [&](const std::string& host) {
            return holds_at(url, i, host);
          }))
        return true;
    }
    return false;
  }

  static bool holds_at(std::string_view url, size_t at, std::string_view host) {
    if (url.size() - at < host.size()) return false;
    for (size_t k = 0; k < host.size(); ++k)
      if (ascii_lower(url[at + k]) != host[k]) return false;
    return true;
  }

  std::vector<std::string> needles_;
  bool opens_[256] = {};  // the first bytes of the needles, in either case
  Regex re_;
};

// Built once per endpoint table, so tests that repoint the services get their keys. Each thread
// keeps its own reference and takes the lock only when the table has changed.
const FeedPattern& feed_pattern() {
  struct Built {
    unsigned generation = ~0u;
    std::shared_ptr<const FeedPattern> pattern;
  };
  static std::mutex mutex;
  static Built shared;
  thread_local Built mine;
  unsigned generation = endpoints::generation();
  if (mine.pattern && mine.generation == generation) return *mine.pattern;
  std::lock_guard<std::mutex> lock(mutex);
  if (!shared.pattern || shared.generation != generation)
    shared = {generation, std::make_shared<const FeedPattern>()};
  mine = shared;
  return *mine.pattern;
}

// The lower-cased letters, digits and CJK characters of the quote. Spacing cannot matter, and
// each character is lower-cased on its own: in the root locale that differs from lower-casing
// the whole text only where the result counts neither way (the final sigma; the dot that
// follows the i of "İ").
std::string quote_fingerprint(std::string_view quote) {
  std::string kept;
  size_t count = 0;
  auto keep = [&](char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      kept += static_cast<char>(c);
    } else if (regions::is_cjk(c)) {
      kept += text::to_utf8(c);
    } else {
      return;
    }
    ++count;
  };
  // ASCII is lower-cased here; other text is decoded a run at a time (no broken sequence reaches
  // into ASCII), and ideographs, which have no case, never go to ICU.
  for (size_t i = 0; i < quote.size() && count < 120;) {
    const unsigned char b = static_cast<unsigned char>(quote[i]);
    if (b < 0x80) {
      keep(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < quote.size() && static_cast<unsigned char>(quote[end]) >= 0x80) ++end;
    for (char32_t c : text::to_u32(quote.substr(i, end - i))) {
      if (count == 120) break;
      keep(regions::is_cjk(c) ? c : text::lower_char(c));
    }
    i = end;
  }
  return kept.empty() ? "" : hex_prefix(kept, 12);
}

std::string id_prefix(std::string_view cluster) { return "sig-" + std::string(cluster) + "-"; }

// What a derived identifier is hashed from: the first link, quote or title that is not empty.
std::string id_seed(std::string_view url, std::string_view quote, std::string_view title) {
  std::string seed = text::cut(url, 200);
  if (seed.empty()) seed = text::cut(quote, 200);
  if (seed.empty()) seed = text::cut(title, 200);
  return seed;
}

int table_score(const std::map<std::string_view, int>& table, std::string_view value) {
  auto it = table.find(value);
  return it == table.end() ? 0 : it->second;
}

bool names_amount(std::string_view money_signal) {
  static const Regex amount(R"([$¥€]\s?\d|\d\s?(?:美元|美金|元|块|万))", Regex::kNone);
  return amount.search(money_signal);
}

}  // namespace

std::string clean(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return text::clean(value.get_ref<const std::string&>());
  return text::clean(json::dump(value));
}

std::string norm_date(const Json& value) {
  std::string s = clean(value);
  // The longest form is tested first, since a full date also passes the year-month test and would
  // lose its day. "2024-03-15T10:00" gives 2024-03-15, "2024-03" gives 2024-03-01, "2024" gives
  // 2024-01-01 and "2024/03/15" gives unknown.
  if (starts_with_year_month(s) && s.size() >= 10 && s[7] == '-' && ascii_digits(s, 8, 2)) {
    return s.substr(0, 10);
  }
  if (starts_with_year_month(s)) return s.substr(0, 7) + "-01";
  if (s.size() == 4 && ascii_digits(s, 0, 4)) return s + "-01-01";
  return "unknown";
}

std::string norm_money(const Json& value) {
  std::string s = text::lower(clean(value));
  auto alias = MONEY_ALIASES.find(s);
  if (alias != MONEY_ALIASES.end()) return std::string(alias->second);
  // Catches a level followed by free text, such as "L2: would pay", which is no alias as a whole.
  // Each prefix listed here must also be a key of MONEY_ALIASES, or at() throws.
  for (std::string_view prefix : {"l3", "l2", "l1", "l0"}) {
    if (s.starts_with(prefix)) return std::string(MONEY_ALIASES.at(prefix));
  }
  return "none";
}

std::string norm_ai_fit(const Json& value) {
  std::string s = clean(value);
  if (!s.empty()) {
    // Only the first letter counts, so "a - good fit" becomes A.
    char first = s[0] >= 'a' && s[0] <= 'z' ? static_cast<char>(s[0] - 'a' + 'A') : s[0];
    if (first == 'A' || first == 'B' || first == 'C') return std::string(1, first);
  }
  return "B";
}

std::string norm_conf(const Json& value) {
  std::string s = text::lower(clean(value));
  return CONF_SCORE.contains(s) ? s : "medium";
}

std::string norm_freq(const Json& value) {
  std::string s = text::lower(clean(value));
  return FREQ_SCORE.contains(s) ? s : "unknown";
}

std::string make_signal_id(std::string_view cluster, const Json& raw,
                           std::unordered_set<std::string>& used) {
  const std::string url = clean(json::member(raw, "url")),
                    quote = clean(json::member(raw, "quote")),
                    title = clean(json::member(raw, "title"));
  return make_signal_id(cluster, clean(json::member(raw, "id")),
                        derived_signal_id(cluster, url, quote, title), url, quote, title, used);
}

std::string derived_signal_id(std::string_view cluster, std::string_view url,
                              std::string_view quote, std::string_view title) {
  return id_prefix(cluster) + hex_prefix(id_seed(url, quote, title), 6);
}

std::string make_signal_id(std::string_view cluster, std::string_view own, std::string derived,
                           std::string_view url, std::string_view quote, std::string_view title,
                           std::unordered_set<std::string>& used) {
  // Looked up first: most reused ids are taken, and emplace would build a node for each of them.
  if (std::string id(own); !id.empty() && !used.contains(id)) return *used.insert(id).first;
  if (used.insert(derived).second) return derived;

  const std::string seed = id_seed(url, quote, title);
  const std::string prefix = id_prefix(cluster);
  std::string candidate = std::move(derived);
  while (used.contains(candidate)) candidate = prefix + hex_prefix(seed + candidate, 6);
  used.insert(candidate);
  return candidate;
}

bool is_feed_url(std::string_view url) { return feed_pattern().search(url); }

std::string dedupe_key(const Json& sig) {
  return dedupe_key(clean(json::member(sig, "url")), clean(json::member(sig, "quote")),
                    clean(json::member(sig, "title")));
}

std::string dedupe_key(std::string_view url, std::string_view quote, std::string_view title) {
  std::string link = text::lower(url);
  while (!link.empty() && link.back() == '/') link.pop_back();
  std::string fingerprint = quote_fingerprint(quote);

  // With an ordinary link the quote has no say: two different quotes from one page count as the
  // same post.
  if (!link.empty()) return is_feed_url(link) ? link + "|" + fingerprint : link;
  if (!fingerprint.empty()) return fingerprint;
  return text::cut(text::lower(title), 120);
}

void listing_key(std::string_view url, std::string_view quote, std::string& out) {
  text::trim(url, out);
  if (out.empty() || !is_feed_url(out)) return;
  out += '|';
  out += quote_fingerprint(quote);
}

int signal_score(const Json& sig) {
  // ScoredFields holds only views, so these strings must outlive the call below. An empty record
  // scores 16: 8 for medium confidence and 8 for fit B.
  const std::string money_level = json::str(sig, "money_level", "none");
  const std::string confidence = json::str(sig, "confidence", "medium");
  const std::string frequency = json::str(sig, "frequency", "unknown");
  const std::string ai_fit = json::str(sig, "ai_fit", "B");
  const std::string persona = json::str(sig, "persona");
  const std::string quote = json::str(sig, "quote");
  const std::string money_signal = json::str(sig, "money_signal");
  return signal_score(
      ScoredFields{money_level, confidence, frequency, ai_fit, persona, quote, money_signal});
}

int signal_score(const ScoredFields& sig) {
  // Values outside the tables add 0 instead of failing. L2_explicit_wtp, high, weekly and A give
  // 22 + 15 + 8 + 10 = 55; a long persona, a long quote and "$20" raise that to 73.
  int score = table_score(MONEY_SCORE, sig.money_level) + table_score(CONF_SCORE, sig.confidence) +
              table_score(FREQ_SCORE, sig.frequency) + table_score(AIFIT_SCORE, sig.ai_fit);
  if (text::length(sig.persona) >= 8) score += 5;
  if (text::length(sig.quote) >= 60) score += 5;
  if (names_amount(sig.money_signal)) score += 8;
  // The present tables and bonuses reach at most 83, so the limit takes effect only if weights
  // grow.
  return std::min(score, 100);
}

}  // namespace fennix::normalize
