// Report data whose workbook meets every way a cell can be odd: markup and control characters,
// spaces at the ends, broken UTF-8, NUL bytes, texts over the cell limit, lists, records,
// booleans and numbers of every size, rows with gaps, sheets longer than one block of rows.
#pragma once

#include <string>
#include <vector>

#include "report_fixture.h"

namespace fennix::testing {

// Starts from small_data() and appends sixty signals, where the divisors of the index i choose
// which fields a record gets and of which JSON type, so the oddities meet in changing
// combinations. Tests find these cells by row, so a change to the order, count or divisors moves
// what they read.
inline report::ReportData workbook_edge_data() {
  report::ReportData d = small_data();
  // The two texts with a NUL inside pass their length, since building from the bare literal would
  // stop at the NUL.
  const std::vector<std::string> texts = {"a&b<c>d\"e'f",
                                          " lead",
                                          "trail ",
                                          "\ttab",
                                          "nl\n",
                                          "\rcr",
                                          "cr\r",
                                          "\vvt",
                                          "x\x01y\x1Fz",
                                          "bad \xC3\x28 utf8 \xE2\x82",
                                          "\xED\xA0\x80 surrogate",
                                          "_x0041_ literal",
                                          "",
                                          " ",
                                          "\n",
                                          std::string("nul\0after", 9),
                                          std::string("\0lead", 5),
                                          "中文　全角　",
                                          "emoji 😀 ok"};
  for (size_t i = 0; i < 60; ++i) {
    Json s = Json::object();
    const std::string& t = texts[i % texts.size()];
    if (i % 2) s["id"] = "n-" + std::to_string(i);
    // Multiples of 15 get a small value, such as 1.5 at i = 15; other multiples of 3 get 1e20,
    // negative at 21 and 42.
    if (i % 3 == 0) s["signal_score"] = i % 5 == 0 ? Json(0.1 * i) : Json(1e20 * (i % 7 ? 1 : -1));
    if (i % 4 == 0) s["platform"] = t;
    if (i % 5 == 0) s["source"] = true;
    if (i % 6 == 0) s["date"] = Json::array({"x", 1, 2.5, t});
    if (i % 7 == 0) s["lang"] = nullptr;
    if (i % 8 == 0) s["money_level"] = Json::object({{"k", "v"}});
    s["persona"] = t;
    if (i % 9 == 0) s["pain"] = std::string(40000, 'p') + "中";
    if (i % 10 == 0) s["pain_zh"] = std::string(33000, 'x') + "\xff";
    if (i % 11 == 0) s["quote"] = std::string(300, 'q') + std::string(400, 'r');
    // 498 + 3 = 501 characters, one over the 500 that the quote column keeps, with multibyte
    // characters at the cut.
    if (i % 12 == 0) s["quote"] = std::string(498, 'q') + "中文字";
    if (i % 13 == 0) s["quote"] = std::string(499, 'q') + "\xC3";
    if (i == 59) s["url"] = -0.0;
    // Above 2^53, where a double can't hold this integer exactly.
    if (i == 58) s["url"] = 123456789012345678LL;
    if (i == 57) s["confidence"] = 1.0 / 3;
    // Must follow the field rules: records 0, 17, 34 and 51 lose all they were given and stay as
    // empty objects.
    if (i % 17 == 0) s = Json::object();
    d.signals.push_back(s);
    d.latest_signals.push_back(s);
  }
  d.meta["killed"].push_back({{"theme", " 空格 "}, {"reason", "x\x02y"}});
  d.meta["date"] = false;
  d.stats["signals"] = -5;
  d.candidates.push_back({{"name", "a&b"}, {"count", 2.75}, {"first_step", "\xff"}});
  return d;
}

}  // namespace fennix::testing
