// The upgrade that keys the visitor tokens of an older database, on one with 20 000 visitors
// and 1 000 000 events (and a focus item and a chat message per visitor), then the same step at
// a later start, when there is nothing left to key; each beside its reference measured in the
// same run on the same file: a raw rewrite of every events row's token column (at the key's
// length) in one transaction, and a raw read of the distinct events tokens.
// Usage: token_key_bench [visitors events]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "store/store.h"
#include "store/token_key.h"
#include "util/hash.h"

namespace {

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_old_rows(const std::string& path, int visitors, int events) {
  fennix::Store store(path);
  store.create_app_tables();
  fennix::sqlite::Database db(path);
  fennix::sqlite::Transaction tx(db);
  std::vector<std::string> tokens;
  for (int v = 0; v < visitors; ++v) tokens.push_back(fennix::hash::random_hex(32));
  for (int v = 0; v < visitors; ++v) {
    db.run(
        "INSERT INTO focus_items (token, type, title, url, created_at) VALUES (?, 'hot', ?, '', "
        "'')",
        tokens[v], "标题 " + std::to_string(v));
    db.run(
        "INSERT INTO chat_history (token, role, content, created_at) VALUES (?, 'user', '问', '')",
        tokens[v]);
  }
  for (int e = 0; e < events; ++e)
    db.run("INSERT INTO events (token, event, title, created_at) VALUES (?, 'page_view', '/', '')",
           tokens[e % visitors]);
  tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const int visitors = argc > 2 ? std::atoi(argv[1]) : 20000;
  const int events = argc > 2 ? std::atoi(argv[2]) : 1000000;
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("token_key_bench-" + fennix::hash::random_hex(6));
  fs::create_directories(dir);
  ::setenv("FENNIX_KEY_FILE", (dir / "secret.key").c_str(), 1);
  const std::string path = (dir / "fennix.db").string();
  write_old_rows(path, visitors, events);

  fennix::sqlite::Database db(path);
  long long keyed = 0;
  const double upgrade = seconds([&] { keyed = fennix::store::key_plain_tokens(db); });
  long long again = 0;
  const double later = seconds([&] { again = fennix::store::key_plain_tokens(db); });
  const double rewrite = seconds([&] {
    fennix::sqlite::Transaction tx(db);
    db.run("UPDATE events SET token = substr(token, 33) || substr(token, 1, 32)");
    tx.commit();
  });
  long long read = 0;
  const double scan =
      seconds([&] { read = db.scalar("SELECT COUNT(DISTINCT token) FROM events"); });

  std::printf("%d visitors, %d events\n", visitors, events);
  std::printf(
      "upgrade, %lld rows keyed: %.3f s   reference, every events token rewritten in one "
      "transaction: %.3f s\n",
      keyed, upgrade, rewrite);
  std::printf(
      "a later start, %lld rows keyed: %.3f s   reference, the events tokens read (%lld): %.3f s\n",
      again, later, read, scan);
  fs::remove_all(dir);
  return 0;
}
