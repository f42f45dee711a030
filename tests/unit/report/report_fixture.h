// Report data for the report tests, read from a JSON fixture that holds what the application
// would read from the store: signals, all (and live) cards, meta, stats, settings, the latest
// scan with its signals, the candidates and the moment of generation.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report/report_data.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/timefmt.h"

namespace fennix::testing {

inline std::string report_fixture_path(const std::string& name) {
  return std::string(FENNIX_TEST_DATA) + "/report/" + name;
}

inline Json report_fixture(const std::string& name = "small/data.json") {
  std::optional<Json> raw = json::read_file(report_fixture_path(name));
  EXPECT_TRUE(raw) << name;
  return raw.value_or(Json::object());
}

inline report::ReportData report_data(const Json& raw) {
  report::ReportData data;
  data.signals = raw.value("signals", Json::array());
  // A fixture's listed cards: its live cards when it has any, else all its cards.
  const Json live = raw.value("live", Json::array());
  data.opps = report::rank_cards(live.empty() ? raw.value("opportunities", Json::array()) : live);
  data.meta = raw.value("meta", Json::object());
  data.stats = raw.value("stats", Json::object());
  data.brand = report::brand_of(raw.value("settings", Json::object()));
  data.candidates = raw.value("candidates", Json::array());
  data.latest_signals = raw.value("latest_signals", Json::array());
  data.latest_scan = raw.value("latest_scan", Json::object());
  data.now = timefmt::parse_local(raw.value("now", "2026-03-17 09:30:00")).value_or(0);
  return data;
}

inline report::ReportData small_data() { return report_data(report_fixture()); }

}  // namespace fennix::testing
