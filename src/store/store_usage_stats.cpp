// The developer statistics of the site, read from the events table.
#include <array>
#include <map>

#include "store/sqlite.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix {
namespace {

// The order here is the order of the funnel in the result.
constexpr std::array<const char*, 7> kFunnel{
    "page_view", "scan_start", "scan_done", "chat_ask", "report", "welcome_enter", "welcome_skip"};
constexpr int kSourcePages = 3000;

// The first utm_source value of an address, trimmed and lower-cased; "" when it has none.
std::string utm_source(std::string_view address) {
  // "/?a=1&utm_source=%20News#top" gives "news": the part after "?" loses "#top", is split at "&",
  // and the second piece's value is decoded, trimmed and lower-cased.
  size_t q = address.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = address.substr(q + 1);
  // Without a "#", find returns npos and substr keeps the whole query.
  query = query.substr(0, query.find('#'));
  for (const std::string& piece : text::split(query, "&")) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos || text::url_decode(piece.substr(0, eq), true) != "utm_source")
      continue;
    // The first matching parameter decides even when its value is empty; a later one is not looked
    // at.
    return text::lower(text::trim(text::url_decode(piece.substr(eq + 1), true)));
  }
  return "";
}

Json sources(sqlite::Database& db) {
  Json out = Json::object();
  try {
    sqlite::Statement rows =
        db.prepare("SELECT title FROM events WHERE event = 'page_view' ORDER BY id DESC LIMIT ?",
                   kSourcePages);
    std::map<std::string, long long> counted;
    while (rows.step()) {
      std::string source = utm_source(rows.text_view(0));
      if (!source.empty()) ++counted[source];
    }
    for (const auto& [source, n] : counted) out[source] = n;
  } catch (const std::exception&) {
    // A failure here costs only the sources: the partial counts are dropped and the other
    // statistics are still returned.
    return Json::object();
  }
  return out;
}

}  // namespace

Json Store::usage_statistics() const {
  sqlite::Database db = connect();
  // Counted once and used for the raw counts, the funnel and the variants, so these three agree
  // with each other. A name with no events reads as 0.
  Json counts = event_counts();
  Json funnel = Json::array();
  for (const char* name : kFunnel) funnel.push_back({name, json::integer(counts, name, 0)});
  // A token is returning when its events fall on at least two different dates, so one at 23:59 and
  // one at 00:01 are enough, while many on one date are not.
  return {
      {"counts", counts},
      {"by_day", events_by_day(7)},
      {"funnel", std::move(funnel)},
      {"recent",
       db.prepare("SELECT event, title, created_at FROM events ORDER BY id DESC LIMIT 20").rows()},
      {"daily", db.prepare("SELECT substr(created_at, 1, 10) AS d, COUNT(DISTINCT token) AS n"
                           " FROM events GROUP BY d ORDER BY d DESC LIMIT 14")
                    .rows()},
      {"tokens", db.scalar("SELECT COUNT(DISTINCT token) FROM events")},
      {"returning", db.scalar("SELECT COUNT(*) FROM (SELECT token FROM events GROUP BY token"
                              " HAVING COUNT(DISTINCT substr(created_at, 1, 10)) >= 2)")},
      {"variants",
       {{"A", json::integer(counts, "ab_A", 0)}, {"B", json::integer(counts, "ab_B", 0)}}},
      {"sources", sources(db)},
  };
}

}  // namespace fennix
