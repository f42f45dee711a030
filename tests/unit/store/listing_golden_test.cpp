// The listed signals over the recorded batch library and over stored rows of every odd shape
// (foreign writers, broken or non-object JSON, escapes, numbers, duplicate keys) are exactly the
// recorded listing.
#include <thread>

#include "store/connection.h"
#include "store/signal_listing.h"
#include "store/sqlite.h"
#include "store_fixture.h"
#include "support/golden.h"
#include "support/json_kinds.h"

namespace fennix::testing {
namespace {

// One row written straight into the signals table by SQL, not through add_signals, so that data
// reaches the listing exactly as typed here. The columns and the JSON may disagree on purpose:
// raw-null-region has an empty scan_id column while its JSON says "inner".
struct RawRow {
  const char* id;
  int score;
  const char* date;
  const char* status;
  const char* scan_id;  // nullptr: none
  std::string data;
};

// Each id is also bound as the dedupe_key, so rows that share a link, such as the three raw-feed
// ones, are all stored and only the listing can fold them. Groups with equal scores, such as the
// four rows at 87, make the recorded order depend on more than the score. Changing, adding or
// moving a row here means the recorded listings must be made anew.
const RawRow kRawRows[] = {
    {"raw-spaced", 90, "2026-03-01", "new", nullptr,
     R"({ "id" : "raw-spaced", "title": "Spaced out", "url": "https://example.com/spaced" })"},
    {"raw-escapes", 90, "2026-03-02", "new", "scan-1",
     R"({"id":"raw-escapes","title":"caf\u00e9 \/ slash \ud83d\ude00","url":"https://example.com/esc"})"},
    {"raw-control", 89, "2026-03-02", "new", "scan-1",
     "{\"id\":\"raw-control\",\"title\":\"tab\\tnl\\n\\u0001\\u001f\\\"q\\\\\",\"url\":\"\",\"x\":{"
     "}}"},
    {"raw-dup-key", 88, "2026-03-01", "seen", nullptr,
     R"({"id":"raw-dup-key","status":"a","url":"https://example.com/dupkey","status":"b"})"},
    {"raw-broken", 87, "2026-03-01", "new", nullptr, R"({"id":"raw-broken",)"},
    {"raw-array", 87, "2026-03-01", "new", nullptr, "[1,2]"},
    {"raw-string", 87, "2026-03-01", "new", nullptr, "\"text\""},
    {"raw-null", 87, "2026-03-01", "new", nullptr, "null"},
    {"raw-bad-utf8", 86, "2026-03-01", "new", nullptr,
     "{\"id\":\"raw-bad-utf8\",\"title\":\"\xff\xfe\",\"url\":\"https://example.com/bad\"}"},
    {"raw-numbers", 85, "2026-03-01", "new", nullptr,
     R"({"id":"raw-numbers","signal_score":1.50,"w":1e5,"n":-0,"big":123456789012345678901234,)"
     R"("u":18446744073709551615,"t":true,"f":false,"z":null,"l":[1,[2,{"a":"b"}],-3.25e-7]})"},
    {"raw-number-fields", 84, "2026-03-01", "new", "scan-2",
     R"({"id":"raw-number-fields","region":5,"url":5,"title":7,"quote":8,"source":9})"},
    {"raw-null-region", 83, "2026-03-01", "new", "",
     R"({"id":"raw-null-region","region":null,"source":"v2ex","scan_id":"inner","status":"x"})"},
    {"raw-empty-region", 83, "2026-03-01", "new", nullptr,
     R"({"id":"raw-empty-region","region":"","platform":"Hacker News","lang":"zh"})"},
    {"raw-moderated", 82, "2026-03-01", "new", nullptr,
     R"({"id":"raw-moderated","title":"  [DELETED by user] ","url":"https://example.com/m"})"},
    {"raw-moderated-number", 82, "2026-03-01", "new", nullptr,
     R"({"id":"raw-moderated-number","title":["[removed]"],"url":"https://example.com/m2"})"},
    {"raw-same-link", 81, "2026-03-01", "new", nullptr,
     R"({"id":"raw-same-link","url":"  https://example.com/spaced  "})"},
    {"raw-feed-1", 80, "2026-03-01", "new", nullptr,
     R"({"id":"raw-feed-1","url":"https://itunes.apple.com/us/review?id=1","quote":"Sync fails"})"},
    {"raw-feed-2", 80, "2026-03-01", "new", nullptr,
     R"({"id":"raw-feed-2","url":"https://itunes.apple.com/us/review?id=1","quote":"SYNC  fails!"})"},
    {"raw-feed-3", 80, "2026-03-01", "new", nullptr,
     R"({"id":"raw-feed-3","url":"https://itunes.apple.com/us/review?id=1","quote":"Other"})"},
    {"raw-empty", 79, "2026-03-01", "new", nullptr, "{}"},
    {"raw-unicode-keys", 79, "2026-03-01", "new", nullptr,
     R"({"id":"raw-unicode-keys","标题":"值","ké\"y":"v","url":"https://例子.com/页"})"},
};

class ListingGoldenTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;  // no PostgreSQL test server
    Json library = *json::read_file(std::string(FENNIX_TEST_DATA) +
                                    "/golden/expected/batch/signals/signals.json");
    Json first = Json::array(), second = Json::array();
    for (size_t i = 0; i < library["signals"].size(); ++i)
      (i % 3 ? first : second).push_back(library["signals"][i]);
    store_->add_signals(first);
    store_->add_signals(second, "scan-1");
    sqlite::Database db = store::connect(*store_);
    for (const RawRow& row : kRawRows) {
      sqlite::Statement insert = db.prepare(
          "INSERT INTO signals (id, dedupe_key, signal_score, date, status, data, created_at,"
          " scan_id, source, money_level) VALUES (?, ?, ?, ?, ?, ?, '', ?, 'raw', 'none')");
      insert.bind_all(row.id, row.id, row.score, row.date, row.status, row.data);
      if (row.scan_id)
        insert.bind(7, row.scan_id);
      else
        insert.bind(7, nullptr);
      insert.run();
    }
    store_->update_signal_status(library["signals"][4]["id"].get<std::string>(), "archived");
  }

  // One dumped record per line in listing order, so a golden comparison catches a changed order or
  // a changed byte of output as well as a missing row.
  static std::string lines(const Json& listed) {
    std::string out;
    for (const Json& sig : listed) out += json::dump(sig) + "\n";
    return out;
  }
};

TEST_F(ListingGoldenTest, ListingsMatchTheRecordedOnes) {
  expect_golden("listing/all.jsonl", lines(store_->signals()));
  SignalFilter filter;
  filter.source = "hn";
  expect_golden("listing/source-hn.jsonl", lines(store_->signals(filter)));
  // Clearing the filter keeps the previous field from narrowing the next listing too.
  filter = {};
  filter.status = "archived";
  expect_golden("listing/status-archived.jsonl", lines(store_->signals(filter)));
  filter = {};
  filter.money = "L1_time_cost";
  expect_golden("listing/money-l1.jsonl", lines(store_->signals(filter)));
  expect_golden("listing/scan-1.jsonl", lines(store_->signals_by_scan("scan-1")));
}

TEST_F(ListingGoldenTest, RecordsAreTheListedTextsAsTheParserReadsThem) {
  // Columns of broken UTF-8, which the text form repairs, on a record of the store's own form
  // and on one that is parsed.
  sqlite::Database db = store::connect(*store_);
  db.run(
      "INSERT INTO signals (id, dedupe_key, signal_score, date, status, data, created_at, scan_id)"
      " VALUES ('bad-columns-1', 'bad-columns-1', 1, '2026-03-01', ?, ?, '', ?),"
      " ('bad-columns-2', 'bad-columns-2', 1, '2026-03-01', ?, ?, '', ?)",
      "new\xff", R"({"id":"bad-columns-1","url":"https://example.com/b1","n":7,"m":-7})",
      "scan\xe4", "\xe4\xb8", R"({ "id":"bad-columns-2","url":"https://example.com/b2","f":1.5})",
      "\xc3");
  const SignalList listed = store_->listed_signals();
  const Json records = store_->signals();
  ASSERT_EQ(records.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const Json read = *json::parse(listed[i].json);
    EXPECT_EQ(records[i], read) << listed[i].json;
    EXPECT_EQ(json_kinds(records[i]), json_kinds(read)) << listed[i].json;
  }
}

TEST_F(ListingGoldenTest, ListingsInSmallBatchesAreTheSame) {
  // Batches of a few rows go to threads of their own while cores are free and are listed where
  // they stand when none is, so listings run side by side, more of them than there are cores;
  // repeats of a post across batches and the rows that need parsing must come out as in the
  // listing of one batch.
  auto texts = [](const SignalList& list) {
    std::string out;
    for (const ListedSignal& sig : list)
      for (std::string_view text : {sig.json, sig.scan_id, sig.confidence, sig.money_level})
        out.append(text).append("|");
    return out;
  };
  const std::string whole_texts = texts(store_->listed_signals());
  const Json records = store_->signals();  // the recorded listing, by the test above
  auto list_in_batches = [&] {
    sqlite::Database db = store::connect(*store_);
    for (size_t batch : {1, 2, 7, 64}) {
      sqlite::Statement rows = store::listing_rows(db, {});
      const SignalList listed = store::list_signals(rows, batch);
      EXPECT_EQ(texts(listed), whole_texts) << batch;
      Json read = Json::array();
      for (const ListedSignal& sig : listed) read.push_back(*json::parse(sig.json));
      EXPECT_EQ(read, records) << batch;
      sqlite::Statement again = store::listing_rows(db, {});
      EXPECT_EQ(store::list_records(again, batch), records) << batch;
    }
  };
  std::vector<std::thread> listings;
  for (unsigned i = 0; i <= std::thread::hardware_concurrency(); ++i)
    listings.emplace_back(list_in_batches);
  for (std::thread& listing : listings) listing.join();
}

}  // namespace
}  // namespace fennix::testing
