// Store::search_signals: one pass over the matching rows' columns finds the groups, their
// order and the counts; only the page's records are read.
#include "store/signal_search.h"

#include <algorithm>
#include <unordered_map>

#include "store/samples.h"
#include "store/signal_lister.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix {
namespace {

// Column weights of the relevance: a word in the title or the quote says more than one in the
// platform's name.
constexpr const char* kRank = "bm25(signals_fts, 4.0, 3.0, 2.0, 2.0, 1.0, 1.0, 0.5)";
constexpr size_t kSnippetBefore = 60, kSnippetBytes = 360;  // bytes, cut to whole characters

// One matching row's columns.
struct Candidate {
  long long rowid, group, score;
  std::string date, source, money, region;
  double rank;  // lower is more relevant
};

// The statement of the matching rows with its values, every one of them bound.
struct MatchingRows {
  std::string sql;
  std::vector<std::string> values;
  void where(const std::string& condition, const std::string& value) {
    sql += " AND " + condition;
    values.push_back(value);
  }
};

MatchingRows matching_rows(const SignalSearch& search, bool samples) {
  MatchingRows m;
  m.sql = "SELECT f.rowid, f.group_id, f.score, f.date, f.source, f.money, f.region, ";
  if (search.query.empty()) {
    m.sql += "0 FROM signal_facts f WHERE f.hidden = 0";
  } else {
    m.sql += kRank;
    m.sql +=
        " FROM signals_fts CROSS JOIN signal_facts f ON f.rowid = signals_fts.rowid"
        " WHERE signals_fts MATCH ? AND f.hidden = 0";
    m.values.push_back(signal_query::to_fts5(search.query));
  }
  if (!search.source.empty()) m.where("f.source = ?", search.source);
  if (!search.status.empty()) m.where("f.status = ?", search.status);
  if (!search.region.empty()) m.where("f.region = ?", search.region);
  if (!search.from.empty()) m.where("substr(f.date, 1, 10) >= ?", search.from);
  if (!search.to.empty()) m.where("substr(f.date, 1, 10) <= ?", search.to);
  if (!search.money_levels.empty()) {
    m.sql += " AND f.money IN (";
    for (size_t i = 0; i < search.money_levels.size(); ++i) {
      m.sql += i ? ", ?" : "?";
      m.values.push_back(search.money_levels[i]);
    }
    m.sql += ")";
  }
  if (search.shared_only) m.sql += " AND f.scanned = 0";
  if (!samples) m.sql += " AND f.sample = 0";
  if (search.group) {
    m.where("f.group_id = ?", std::to_string(*search.group));
  }
  return m;
}

// The member that stands for its group: best score, then newest, then first stored.
bool stands_before(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.date != b.date) return a.date > b.date;
  return a.rowid < b.rowid;
}

// True when `a` is listed before `b`.
bool before(const Candidate& a, const Candidate& b, SignalSearch::Sort sort) {
  if (sort == SignalSearch::Sort::relevance && a.rank != b.rank) return a.rank < b.rank;
  if (sort == SignalSearch::Sort::date && a.date != b.date) return a.date > b.date;
  return stands_before(a, b);
}

void count(Json& facet, const std::string& key) {
  Json& n = facet[key.empty() ? std::string("unknown") : key];
  n = n.is_number() ? n.get<long long>() + 1 : 1;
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
  const MatchingRows m = matching_rows(search, search.samples.value_or(!store::samples_hidden(db)));
  sqlite::Statement rows = db.prepare(m.sql);
  for (size_t i = 0; i < m.values.size(); ++i) rows.bind(static_cast<int>(i) + 1, m.values[i]);

  std::vector<Candidate> shown;
  std::unordered_map<long long, size_t> group_at;  // group -> its row in `shown`
  while (rows.step()) {
    Candidate c{rows.integer(0), rows.integer(1), rows.integer(2), rows.text(3),
                rows.text(4),    rows.text(5),    rows.text(6),    rows.real(7)};
    if (search.group) {
      shown.push_back(std::move(c));
      continue;
    }
    auto [it, fresh] = group_at.try_emplace(c.group, shown.size());
    if (fresh) {
      shown.push_back(std::move(c));
      continue;
    }
    Candidate& held = shown[it->second];
    const double rank = std::min(held.rank, c.rank);  // a group is as relevant as its best match
    if (stands_before(c, held)) held = std::move(c);
    held.rank = rank;
  }

  SearchPage page;
  page.total = static_cast<long long>(shown.size());
  page.facets = {{"source", Json::object()}, {"money", Json::object()}, {"region", Json::object()}};
  for (const Candidate& c : shown) {
    count(page.facets["source"], c.source);
    count(page.facets["money"], c.money);
    count(page.facets["region"], c.region);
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
