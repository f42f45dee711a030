// Report data: everything the three report builders read, gathered once by the caller from the
// store so that building and writing the files needs no database. Plain values; a ReportData is
// not shared between threads while it is being filled.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "util/json.h"
#include "version.h"

namespace fennix::report {

// The names a report is signed with, read from the brand settings.
struct Brand {
  std::string name = APP_NAME;
  std::string slogan;
  std::string signature = APP_NAME;
};

// How many signals related to a card week by week, and the state read from that.
struct CardTrend {
  std::string label;        // 上升, 平稳, …
  std::vector<int> counts;  // oldest week first
};

struct ReportData {
  Json signals = Json::array();  // as the store lists them: best score first
  Json opps = Json::array();     // from rank_cards, each with its `gap` (gaps::mark_gaps)
  Json meta = Json::object();    // the stored metadata record
  Json stats = Json::object();   // the store's counts
  Brand brand;
  Json candidates = Json::array();      // new candidates of the latest scan (or of all signals)
  Json latest_signals = Json::array();  // the signals of the latest scan
  Json latest_scan = Json::object();
  std::map<std::string, CardTrend> trends;  // by card id; a card without one has no trend line
  std::time_t now = 0;  // the moment of generation: "now" lines, the fallback date, file names
};

// `brand_name` trimmed, else the application name; `brand_slogan` trimmed; `report_signature`,
// else `brand_name`, else the application name, each trimmed.
Brand brand_of(const Json& settings);

// Each card a copy with its score payload merged in, in ranking order (ties keep the given
// order).
Json rank_cards(const Json& cards);

// "上升（近 12 周每周相关信号，由远到近：0 1 …）"; empty when the data holds no trend for the card.
std::string trend_text(const ReportData& data, const Json& card);
// The card's trend label; empty when none.
std::string trend_label(const ReportData& data, const Json& card);

// The data date: the metadata `date`, else the local date of `data.now`.
std::string report_date(const ReportData& data);

}  // namespace fennix::report
