// Store throughput: add_signals over generated signals (one in eleven a duplicate of an earlier
// one) and the full listing over the stored rows, as texts (listed_signals) and as records
// (signals, with the time to free them), each beside its reference measured in the same run on
// a second database: a raw SQLite insert-or-ignore of the same rows (values prepared beforehand)
// in one transaction, and a raw read of the rows the listing reads.
// With FENNIX_BENCH_DATABASE_URL (a PostgreSQL database, e.g. the FENNIX_TEST_DATABASE_URL of
// scripts/pg_test_server.sh) the same runs again on PostgreSQL, each schema fresh, the listing
// also beside libpq alone reading the same rows (the floor).
// Usage: store_bench [count ...]   (default: 10000 100000)
#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/regions.h"
#include "peak_memory.h"
#include "store/connection.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "util/json.h"

namespace {

using fennix::Json;

// Returns only the time; callers get their results out through variables captured by reference.
template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The key and the link depend only on i, so calling this twice with the same i gives the same
// post. make_batch uses that for its duplicates.
Json make_signal(int i) {
  const char* sources[] = {"hn", "reddit", "v2ex", "juejin", "appstore"};
  std::string n = std::to_string(i);
  return {{"id", "sig-bench-" + n},
          {"cluster", "live"},
          {"source", sources[i % 5]},
          {"platform", i % 2 ? "Hacker News" : "V2EX · 创意"},
          {"url", "https://example.com/post/" + n},
          {"date", "2026-03-" + std::to_string(1 + i % 28)},
          {"lang", i % 2 ? "en" : "zh"},
          {"title", "Looking for a tool to automate invoices #" + n},
          {"quote", "每个月花两天手工对账，愿意付费买一个自动化工具。I would pay for this. " + n},
          {"persona", "小微企业财务"},
          {"pain", "手工对账耗时"},
          {"money_signal", "$30/month"},
          {"money_level", i % 3 ? "L1_time_cost" : "L2_explicit_wtp"},
          {"frequency", "monthly"},
          {"ai_fit", "A"},
          {"confidence", "medium"},
          {"notes", "实时扫描采集"},
          {"collected_at", "2026-03-17"},
          {"status", "new"},
          {"dedupe_key", "https://example.com/post/" + n},
          {"signal_score", i % 84}};
}

// `count` distinct signals plus one duplicate (same key, new id) after every ten.
Json make_batch(int count) {
  Json batch = Json::array();
  for (int i = 0; i < count; ++i) {
    batch.push_back(make_signal(i));
    if (i % 10 == 9) {
      // At i = 9 this copies signal 4 under the id sig-bench-dup-9. i is at least 9 here, so the
      // original is already in the batch. A count of 10 000 gives 11 000 records with 10 000
      // distinct keys.
      Json copy = make_signal(i - 5);
      copy["id"] = "sig-bench-dup-" + std::to_string(i);
      batch.push_back(std::move(copy));
    }
  }
  return batch;
}

// The insert of every record with its column values and stored text (region filled, as the
// store fills it) taken beforehand and bound without copies: what SQLite alone costs.
double raw_insert(const fennix::Store& store, const Json& batch) {
  using fennix::json::str;
  struct Row {
    std::string id, key, source, platform, lang, date, money, confidence, cluster, status, data;
    long long score;
  };
  std::vector<Row> rows;
  for (const Json& s : batch) {
    Json stored = s;
    stored["region"] =
        fennix::regions::region_of(str(s, "source"), str(s, "platform"), str(s, "lang"));
    rows.push_back({str(s, "id"), str(s, "dedupe_key"), str(s, "source"), str(s, "platform"),
                    str(s, "lang"), str(s, "date"), str(s, "money_level"), str(s, "confidence"),
                    str(s, "cluster"), str(s, "status"), fennix::json::dump(stored),
                    fennix::json::integer(s, "signal_score")});
  }
  return seconds([&] {
    fennix::sqlite::Database db = fennix::store::connect(store);
    fennix::sqlite::Transaction tx(db);
    fennix::sqlite::Statement insert = db.prepare(
        "INSERT OR IGNORE INTO signals (id, dedupe_key, source, platform, lang, date, money_level,"
        " confidence, signal_score, cluster, status, data, created_at, scan_id)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)");
    const std::string created = "2026-03-17 12:00:00";
    for (const Row& r : rows) {
      insert.reset();
      int index = 0;
      for (const std::string* text :
           {&r.id, &r.key, &r.source, &r.platform, &r.lang, &r.date, &r.money, &r.confidence})
        insert.bind_in_place(++index, *text);
      insert.bind(++index, r.score);
      for (const std::string* text : {&r.cluster, &r.status, &r.data, &created})
        insert.bind_in_place(++index, *text);
      insert.run();
    }
    tx.commit();
  });
}

constexpr const char* kListed =
    "SELECT data, status, scan_id, confidence, money_level FROM signals"
    " ORDER BY signal_score DESC, date DESC, rowid";

// Every column the listing reads, row by row in listing order.
double raw_read(const fennix::Store& store, size_t& bytes) {
  return seconds([&] {
    fennix::sqlite::Database db = fennix::store::connect(store);
    fennix::sqlite::Statement rows = db.prepare(kListed);
    while (rows.step())
      for (int c = 0; c < 5; ++c) bytes += rows.text_view(c).size();
  });
}

// The same rows read by libpq alone, on a connection opened beforehand.
double libpq_read(const fennix::Store& store, size_t& bytes) {
  PGconn* conn = PQconnectdb(store.path().c_str());
  const double time = seconds([&] {
    PGresult* r = PQexec(conn, kListed);
    for (int row = 0, n = PQntuples(r); row < n; ++row)
      for (int c = 0; c < 5; ++c) bytes += PQgetlength(r, row, c);
    PQclear(r);
  });
  PQfinish(conn);
  return time;
}

// Where one database of the run lives: a file in `dir`, or a fresh schema on `server`.
std::string location(const std::filesystem::path& dir, const std::string& server,
                     const std::string& name) {
  if (server.empty()) return (dir / name / "fennix.db").string();
  const std::string schema = "bench_" + name + "_" + std::to_string(getpid());
  fennix::sqlite::Database(server).exec("DROP SCHEMA IF EXISTS " + schema +
                                        " CASCADE; CREATE SCHEMA " + schema);
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         schema;
}

void run(int count, const std::filesystem::path& dir, const std::string& server) {
  const std::string n = std::to_string(count);
  std::printf("%s, %d signals\n", server.empty() ? "SQLite" : "PostgreSQL", count);
  fennix::Store store(location(dir, server, "store_" + n)),
      reference(location(dir, server, "raw_" + n));
  Json batch = make_batch(count);
  int added = 0;
  double add_time = seconds([&] { added = store.add_signals(batch); });
  double raw_add = raw_insert(reference, batch);
  std::printf("add_signals  %7zu records -> %7d rows  %8.3f s   raw insert %8.3f s   ratio %.2f\n",
              batch.size(), added, add_time, raw_add, add_time / raw_add);
  batch = Json();
  // The listing and its reference alternate three times and the best of each is kept: on a
  // shared machine a single run of either can be slowed by what else runs.
  size_t bytes = 0, listed = 0, trees = 0;
  double read_time = 1e9, list_time = 1e9;
  for (int round = 0; round < 3; ++round) {
    read_time = std::min(read_time, raw_read(store, bytes));
    list_time = std::min(list_time, seconds([&] { listed = store.listed_signals().size(); }));
  }
  Json records;
  double tree_time = seconds([&] { records = store.signals(); });
  trees = records.size();
  double free_time = seconds([&] { records = Json(); });
  std::printf(
      "listing      %7d rows    -> %7zu listed %8.3f s   raw read   %8.3f s   ratio %.2f"
      "   (best of 3 rounds each)\n",
      added, listed, list_time, read_time, list_time / read_time);
  if (!server.empty()) {
    double libpq_time = 1e9;
    for (int round = 0; round < 3; ++round)
      libpq_time = std::min(libpq_time, libpq_read(store, bytes));
    std::printf("listing      beside libpq alone reading the rows %8.3f s   ratio %.2f\n",
                libpq_time, list_time / libpq_time);
  }
  std::printf(
      "signals()    as records  -> %7zu        %8.3f s   ratio %.2f   freeing them %.3f s"
      " more, ratio %.2f with it   peak %ld KiB\n",
      trees, tree_time, tree_time / read_time, free_time, (tree_time + free_time) / read_time,
      peak_rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};

  std::string tmpl = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  std::filesystem::path dir = tmpl;
  setenv("FENNIX_KEY_FILE", (dir / "secret.key").c_str(), 1);
  const char* server = std::getenv("FENNIX_BENCH_DATABASE_URL");
  for (int count : counts) {
    run(count, dir, "");
    if (server && *server) run(count, dir, server);
  }
  if (!std::getenv("KEEP"))
    std::filesystem::remove_all(dir);
  else
    std::printf("%s\n", dir.c_str());
  return 0;
}
