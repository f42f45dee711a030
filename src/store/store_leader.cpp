// Store::leads_background_work: the site processes on one PostgreSQL database choose the one
// that does the background work through a session advisory lock, which PostgreSQL frees as soon
// as the holder's connection ends, however it ends.
#include "store/sqlite.h"
#include "store/store.h"
#include "util/console.h"

namespace fennix {
namespace {

// With the schema's hash as the second key, so that databases sharing a server do not share
// one leader.
constexpr long long kLeaderLock = 0x66656e6e;

}  // namespace

bool Store::leads_background_work() const {
  if (!on_postgresql()) return true;
  std::lock_guard<std::mutex> guard(leader_mutex_);
  try {
    if (leader_) {
      leader_->scalar("SELECT 1");  // the lock lives as long as this connection
      return true;
    }
    auto db = std::make_unique<sqlite::Database>(connect());
    if (db->scalar("SELECT pg_try_advisory_lock(?, hashtext(current_schema()))", kLeaderLock) == 0)
      return false;
    leader_ = std::move(db);
    say("[leader] 本进程负责这个数据库的后台工作（刷新、扫描、备份）");
    return true;
  } catch (const std::exception& e) {
    if (leader_) say(std::string("[leader] 失去了数据库连接，后台工作交给别的进程：") + e.what());
    leader_.reset();
    return false;
  }
}

}  // namespace fennix
