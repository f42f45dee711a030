// Store::search_signals: one pass over the matching rows' small facts finds the groups, their
// order and the counts; only the page's records are read.
#include "store/signal_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/samples.h"
#include "store/search_index.h"
#include "store/signal_lister.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {
namespace {

// PostgreSQL has no FTS5: there the indexed texts are read beside the facts and matched in
// memory, each column's matches weighed as the index weighs them.
constexpr const char* kIndexedTexts =
    ", t.title, t.quote, t.pain, t.pain_zh, t.persona, t.money_signal, t.platform"
    " FROM signals_fts t JOIN signal_facts f ON f.rowid = t.rowid WHERE f.hidden = 0";
constexpr int kFirstText = 8;
constexpr size_t kSnippetBefore = 60, kSnippetBytes = 360;  // bytes, cut to whole characters

// The values of one facet (sources, money levels or regions) as small numbers, each marked by
// whether the search's own filter of that facet lets it through.
class FacetValues {
 public:
  explicit FacetValues(std::vector<std::string> chosen) : chosen_(std::move(chosen)) {}
  std::uint16_t id(std::string_view value) {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == value) return static_cast<std::uint16_t>(i);
    names_.emplace_back(value);
    passes_.push_back(chosen_.empty() ||
                      std::find(chosen_.begin(), chosen_.end(), value) != chosen_.end());
    return static_cast<std::uint16_t>(names_.size() - 1);
  }
  size_t size() const { return names_.size(); }
  bool passes(std::uint16_t id) const { return passes_[id]; }
  const std::string& name(std::uint16_t id) const { return names_[id]; }

 private:
  std::vector<std::string> chosen_;  // empty: every value passes
  std::vector<std::string> names_;
  std::vector<bool> passes_;
};

enum Facet { kSource, kMoney, kRegion, kFacets };
constexpr const char* kFacetNames[kFacets] = {"source", "money", "region"};

// One matching row's columns.
struct Candidate {
  long long rowid, group, score;
  std::string day;
  std::array<std::uint16_t, kFacets> values;
  double rank;  // lower is more relevant
};

// The statement of the rows the words and the filters other than the facets' let through, with
// its values, every one of them bound. The facets' filters are applied to its rows, so that each
// facet is counted as if its own filter were not chosen.
struct MatchingRows {
  std::string sql;
  std::vector<std::string> values;
  void where(const std::string& condition, const std::string& value) {
    sql += " AND " + condition;
    values.push_back(value);
  }
};

MatchingRows matching_rows(const SignalSearch& search, bool samples, bool in_memory) {
  MatchingRows m;
  m.sql = "SELECT f.rowid, f.group_id, f.score, f.day, f.source, f.money, f.region, ";
  if (search.query.empty()) {
    m.sql += "0 FROM signal_facts f WHERE f.hidden = 0";
  } else if (in_memory) {
    m.sql += "0";
    m.sql += kIndexedTexts;
  } else {
    m.sql +=
        "fennix_rank(signals_fts) FROM signals_fts CROSS JOIN signal_facts f"
        " ON f.rowid = signals_fts.rowid WHERE signals_fts MATCH ? AND f.hidden = 0";
    m.values.push_back(signal_query::to_fts5(search.query));
  }
  if (!search.status.empty()) m.where("f.status = ?", search.status);
  // A date that names no day is in no range.
  if (!search.from.empty() || !search.to.empty()) m.sql += " AND f.day <> ''";
  if (!search.from.empty()) m.where("f.day >= ?", search.from);
  if (!search.to.empty()) m.where("f.day <= ?", search.to);
  if (search.shared_only) m.sql += " AND f.scanned = 0";
  if (!samples) m.sql += " AND f.sample = 0";
  if (search.group) m.where("f.group_id = ?", std::to_string(*search.group));
  return m;
}

// The member that stands for its group: best score, then newest, then first stored.
bool stands_before(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.day != b.day) return a.day > b.day;
  return a.rowid < b.rowid;
}

// True when `a` is listed before `b`.
bool before(const Candidate& a, const Candidate& b, SignalSearch::Sort sort) {
  if (sort == SignalSearch::Sort::relevance && a.rank != b.rank) return a.rank < b.rank;
  if (sort == SignalSearch::Sort::date && a.day != b.day) return a.day > b.day;
  return stands_before(a, b);
}

// The rows of the result, one per group, and the facets' counts. A group is listed when one of
// its members passes every filter, by the best of those; it counts under a facet's value when
// one of its members has that value and passes the other facets' filters. So a facet's count is
// what choosing that value in place of the facet's current choice lists.
struct Result {
  std::vector<Candidate> shown;
  std::array<std::vector<long long>, kFacets> counts;  // by value id
};

Result group_rows(std::vector<Candidate>& rows, const std::array<FacetValues, kFacets>& facets,
                  bool by_member) {
  Result out;
  for (int f = 0; f < kFacets; ++f) out.counts[f].assign(facets[f].size(), 0);
  if (!by_member)
    std::sort(rows.begin(), rows.end(), [](const Candidate& a, const Candidate& b) {
      return a.group != b.group ? a.group < b.group : a.rowid < b.rowid;
    });
  // Whether a member passes the filters of every facet but `skipped`.
  const auto passes = [&](const Candidate& c, int skipped) {
    for (int f = 0; f < kFacets; ++f)
      if (f != skipped && !facets[f].passes(c.values[f])) return false;
    return true;
  };
  std::vector<std::uint16_t> seen;
  for (size_t from = 0; from < rows.size();) {
    size_t to = from + 1;
    while (!by_member && to < rows.size() && rows[to].group == rows[from].group) ++to;
    const Candidate* best = nullptr;
    double rank = 0;  // a group is as relevant as its best listed match
    for (size_t i = from; i < to; ++i) {
      const Candidate& c = rows[i];
      if (!passes(c, kFacets)) continue;
      rank = best ? std::min(rank, c.rank) : c.rank;
      if (!best || stands_before(c, *best)) best = &c;
    }
    for (int f = 0; f < kFacets; ++f) {
      seen.clear();
      for (size_t i = from; i < to; ++i) {
        const std::uint16_t value = rows[i].values[f];
        if (!passes(rows[i], f) || std::find(seen.begin(), seen.end(), value) != seen.end())
          continue;
        seen.push_back(value);
        ++out.counts[f][value];
      }
    }
    if (best) {
      out.shown.push_back(*best);
      out.shown.back().rank = rank;
    }
    from = to;
  }
  return out;
}

// The relevance of the row `rows` stands on, by its indexed texts; nothing when they do not
// match.
std::optional<double> matched_rank(const signal_query::Query& query,
                                   const sqlite::Statement& rows) {
  std::vector<std::string_view> texts;
  for (int i = 0; i < static_cast<int>(std::size(search_index::kColumnWeights)); ++i)
    texts.push_back(rows.text_view(kFirstText + i));
  if (!signal_query::matches(query, texts)) return std::nullopt;
  double rank = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    rank -= search_index::kColumnWeights[i] *
            static_cast<double>(signal_query::marks(query, texts[i]).size());
  return rank;
}

// A cut of the text at a character boundary at or before `at`.
size_t char_start(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::min(at, s.size());
}

std::vector<std::string> snippet_of(const signal_query::Query& query, const Json& sig) {
  std::string text;
  std::vector<std::pair<size_t, size_t>> marks;
  for (const char* field : {"quote", "title", "pain_zh", "pain", "money_signal", "persona"}) {
    std::string candidate = json::str(sig, field);
    if (candidate.empty()) continue;
    std::vector<std::pair<size_t, size_t>> found = signal_query::marks(query, candidate);
    if (text.empty() || !found.empty()) {
      text = std::move(candidate);
      marks = std::move(found);
    }
    if (!marks.empty()) break;
  }
  const size_t first = marks.empty() ? 0 : marks[0].first;
  const size_t begin = char_start(text, first > kSnippetBefore ? first - kSnippetBefore : 0);
  const size_t end = char_start(text, begin + kSnippetBytes);
  std::vector<std::string> out{begin > 0 ? "…" : ""};
  size_t at = begin;
  for (auto [from, to] : marks) {
    if (to <= at || from >= end) continue;
    from = std::max(from, at);
    to = std::min(to, end);
    out.back() += text.substr(at, from - at);
    out.push_back(text.substr(from, to - from));
    out.emplace_back();
    at = to;
  }
  out.back() += text.substr(at, end - at);
  if (end < text.size()) out.back() += "…";
  return out;
}

}  // namespace

SearchPage Store::search_signals(const SignalSearch& search) const {
  sqlite::Database db = connect();
  const bool in_memory = db.is_postgresql() && !search.query.empty();
  const MatchingRows m =
      matching_rows(search, search.samples.value_or(!store::samples_hidden(db)), in_memory);
  sqlite::Statement rows = db.prepare(m.sql);
  for (size_t i = 0; i < m.values.size(); ++i) rows.bind(static_cast<int>(i) + 1, m.values[i]);

  std::array<FacetValues, kFacets> facets = {
      FacetValues(search.source.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{search.source}),
      FacetValues(search.money_levels),
      FacetValues(search.region.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{search.region})};
  std::vector<Candidate> matched;
  while (rows.step()) {
    std::optional<double> relevance = rows.real(7);
    if (in_memory && !(relevance = matched_rank(search.query, rows))) continue;
    matched.push_back({rows.integer(0),
                       rows.integer(1),
                       rows.integer(2),
                       std::string(rows.text_view(3)),
                       {facets[kSource].id(rows.text_view(4)), facets[kMoney].id(rows.text_view(5)),
                        facets[kRegion].id(rows.text_view(6))},
                       *relevance});
  }
  Result result = group_rows(matched, facets, search.group.has_value());
  std::vector<Candidate>& shown = result.shown;

  SearchPage page;
  page.total = static_cast<long long>(shown.size());
  page.facets = Json::object();
  for (int f = 0; f < kFacets; ++f) {
    Json& counts = page.facets[kFacetNames[f]] = Json::object();
    for (size_t v = 0; v < result.counts[f].size(); ++v) {
      if (result.counts[f][v] == 0) continue;
      const std::string& name = facets[f].name(static_cast<std::uint16_t>(v));
      Json& n = counts[name.empty() ? std::string("unknown") : name];
      n = (n.is_number() ? n.get<long long>() : 0) + result.counts[f][v];
    }
  }
  const SignalSearch::Sort sort = search.group ? SignalSearch::Sort::score : search.sort;
  const size_t end = std::min(shown.size(), search.offset + search.limit);
  if (search.offset >= end) return page;
  std::partial_sort(shown.begin(), shown.begin() + static_cast<long>(end), shown.end(),
                    [sort](const Candidate& a, const Candidate& b) { return before(a, b, sort); });

  sqlite::Statement record =
      db.prepare("SELECT data, status, scan_id FROM signals WHERE rowid = ?");
  sqlite::Statement members =
      db.prepare("SELECT count(*) FROM signal_facts WHERE group_id = ? AND hidden = 0");
  store::SignalLister lister;
  std::string post;
  for (size_t i = search.offset; i < end; ++i) {
    record.reset();
    record.bind(1, shown[i].rowid);
    SignalHit hit;
    if (!record.step() ||
        !lister.list(record.text_view(0), record.text_view(1), record.text_view(2), hit.json, post))
      continue;
    members.reset();
    members.bind(1, shown[i].group);
    members.step();
    hit.group_id = shown[i].group;
    hit.similar = std::max(0LL, members.integer(0) - 1);
    if (std::optional<Json> sig = json::parse(hit.json))
      hit.snippet = snippet_of(search.query, *sig);
    page.hits.push_back(std::move(hit));
  }
  return page;
}

}  // namespace fennix
