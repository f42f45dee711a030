/*
 * Pins down how add_signals turns JSON records into rows of the signals table. A table of cases
 * feeds one record or a batch to the store, reads the whole table back as text through
 * stored_rows, and compares it with the expected rows. Each row is shown as its separate columns
 * followed by the JSON text in data, because the two may differ: defaults and conversions go to
 * the columns, while the JSON keeps the values as given, apart from region. A second test covers
 * the scan id when it is missing or empty.
 */
#include <string>
#include <vector>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

// Every column of each stored row, quoted as SQLite quotes values (text, numbers and NULL tell
// apart), in insertion order.
std::vector<std::string> stored_rows(sqlite::Database db) {
  // quote() keeps apart values that would otherwise read the same: NULL from '' and 40 from '40'.
  // The data column comes last and unquoted, so the expected JSON can be written as it stands.
  sqlite::Statement rows = db.prepare(
      "SELECT quote(id), quote(dedupe_key), quote(source), quote(platform), quote(lang),"
      " quote(date), quote(money_level), quote(confidence), quote(signal_score), quote(cluster),"
      " quote(status), quote(created_at), quote(scan_id), data FROM signals ORDER BY rowid");
  std::vector<std::string> out;
  while (rows.step()) {
    std::string row;
    for (int c = 0; c < rows.columns(); ++c) row += (c ? "|" : "") + rows.text(c);
    out.push_back(row);
  }
  return out;
}

struct StoredCase {
  const char* what;
  // A single record, or an array when a case stores several. The expected rows of an array are
  // joined by newlines.
  Json record;
  std::string row;  // empty when the record is not stored
};

// A missing or empty dedupe_key becomes the id, and a missing status becomes 'new'. Numbers and
// booleans are stored as their text, so a status of false is 'false', not the default, while null
// and arrays give ''. Scores become whole numbers: " +7 " gives 7 and 12.9 gives 12, but "high",
// 1e300 and 18446744073709551615 give 0.
TEST_F(StoreTest, RecordsAreStoredWithTheirColumnsAndTextAsGiven) {
  // Three bad bytes: \xc3 opens a two-byte character that the space breaks off, and \xff and \xfe
  // cannot occur in UTF-8. Each is expected back as one replacement character, with the text
  // around it intact.
  const std::string bad_utf8 = "caf\xc3 \xff\xfe end";
  // The expected JSON depends on key order, so Json must keep keys as they were inserted. A
  // missing region is added at the end, while an empty, null or object one is replaced where it
  // stands. A given region wins: s5 comes from hn, which gives intl in the first case, yet it
  // keeps cn.
  const StoredCase cases[] = {
      {"plain record, region filled at the end",
       {{"id", "s1"},
        {"source", "hn"},
        {"platform", "Hacker News"},
        {"lang", "en"},
        {"date", "2026-03-01"},
        {"money_level", "L1_time_cost"},
        {"confidence", "medium"},
        {"cluster", "live"},
        {"status", "new"},
        {"dedupe_key", "k1"},
        {"signal_score", 40}},
       "'s1'|'k1'|'hn'|'Hacker News'|'en'|'2026-03-01'|'L1_time_cost'|'medium'|40|'live'|'new'|"
       "'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"s1","source":"hn","platform":"Hacker News","lang":"en","date":"2026-03-01",)"
       R"("money_level":"L1_time_cost","confidence":"medium","cluster":"live","status":"new",)"
       R"("dedupe_key":"k1","signal_score":40,"region":"intl"})"},
      {"empty region replaced where it stands, key and status defaulted",
       {{"id", "s2"}, {"region", ""}, {"source", "weibo"}, {"platform", "微博热搜"}},
       "'s2'|'s2'|'weibo'|'微博热搜'|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"s2","region":"cn","source":"weibo","platform":"微博热搜"})"},
      {"null and object regions replaced, given region kept",
       Json::array({Json{{"id", "s3"}, {"region", nullptr}, {"lang", "zh"}, {"dedupe_key", ""}},
                    Json{{"id", "s4"}, {"region", Json::object()}, {"source", " Reddit "}},
                    Json{{"id", "s5"}, {"source", "hn"}, {"region", "cn"}}}),
       "'s3'|'s3'|''|''|'zh'|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"s3","region":"cn","lang":"zh","dedupe_key":""})"
       "\n's4'|'s4'|' Reddit '|''|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"s4","region":"intl","source":" Reddit "})"
       "\n's5'|'s5'|'hn'|''|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"s5","source":"hn","region":"cn"})"},
      {"numbers and booleans stored as their text",
       {{"id", 77},
        {"dedupe_key", 1.5},
        {"source", true},
        {"platform", 18446744073709551615ull},
        {"lang", -3},
        {"date", nullptr},
        {"money_level", Json::array({1})},
        {"signal_score", "12"},
        {"status", false}},
       "'77'|'1.5'|'true'|'18446744073709551615'|'-3'|''|''|''|12|''|'false'|"
       "'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":77,"dedupe_key":1.5,"source":true,"platform":18446744073709551615,"lang":-3,)"
       R"("date":null,"money_level":[1],"signal_score":"12","status":false,"region":"intl"})"},
      {"scores as text, fractions and out of range",
       Json::array({Json{{"id", "n1"}, {"signal_score", " +7 "}},
                    Json{{"id", "n2"}, {"signal_score", 12.9}},
                    Json{{"id", "n3"}, {"signal_score", 1e300}},
                    Json{{"id", "n4"}, {"signal_score", "high"}},
                    Json{{"id", "n5"}, {"signal_score", 18446744073709551615ull}}}),
       "'n1'|'n1'|''|''|''|''|''|''|7|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"n1","signal_score":" +7 ","region":"intl"})"
       "\n'n2'|'n2'|''|''|''|''|''|''|12|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"n2","signal_score":12.9,"region":"intl"})"
       "\n'n3'|'n3'|''|''|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"n3","signal_score":1e+300,"region":"intl"})"
       "\n'n4'|'n4'|''|''|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"n4","signal_score":"high","region":"intl"})"
       "\n'n5'|'n5'|''|''|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"n5","signal_score":18446744073709551615,"region":"intl"})"},
      {"escapes, broken bytes, nested values and odd keys written as the record's text",
       {{"id", "e1"},
        {"quote", "line\n\ttab \"q\" back\\ bell\x07 del\x7f 中文 😀"},
        {"title", bad_utf8},
        {"键 \"k\"",
         {{"nested", {1, -2.25, 0.1, nullptr, true, "x\x01"}}, {"empty", Json::object()}}},
        {"list", Json::array()},
        {"platform", "V2EX · 创意"}},
       "'e1'|'e1'|''|'V2EX · 创意'|''|''|''|''|0|''|'new'|'2026-03-17 12:00:00'|'scan-7'|"
       R"({"id":"e1","quote":"line\n\ttab \"q\" back\\ bell\u0007 del)"
       "\x7f"
       R"( 中文 😀","title":"caf� �� end","键 \"k\"":{"nested":[1,-2.25,0.1,null,true,"x\u0001"],)"
       R"("empty":{}},"list":[],"platform":"V2EX · 创意","region":"cn"})"},
      {"records without an id, and others, are skipped",
       Json::array({42, "text", nullptr, Json::array(), Json{{"title", "no id"}}, Json{{"id", ""}},
                    Json{{"id", nullptr}}}),
       ""},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Database db = this->db();
    // Each case compares the entire table, so rows left by the case before would show up in its
    // result.
    db.exec("DELETE FROM signals");
    // add_signals is given an array each time, so a lone record is wrapped here.
    Json batch = c.record.is_array() ? c.record : Json::array({c.record});
    int added = store_->add_signals(batch, "scan-7");
    std::string rows;
    // Reads through a separate connection, so it sees what the store has committed. The newline
    // goes between rows and not after the last, matching how the cases are written.
    for (const std::string& row : stored_rows(store::connect(*store_)))
      rows += (rows.empty() ? "" : "\n") + row;
    EXPECT_EQ(rows, c.row);
    // Assumes that a case stores all of its records or none. One that mixes kept and skipped
    // records would need its own expected count.
    EXPECT_EQ(added, c.row.empty() ? 0 : static_cast<int>(batch.size()));
  }
}

TEST_F(StoreTest, AnEmptyScanIdIsStoredAsNone) {
  store_->add_signals(Json::array({Json{{"id", "a"}}}));
  store_->add_signals(Json::array({Json{{"id", "b"}}}), "");
  sqlite::Database db = this->db();
  // An id left out and an empty one both end up as NULL. A row holding '' would not match IS NULL,
  // and the count would fall to 1.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM signals WHERE scan_id IS NULL"), 2);
}

}  // namespace
}  // namespace fennix::testing
