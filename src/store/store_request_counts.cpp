// Store::count_request: the per-client request counts that the site processes on one database
// share, one row per client, bucket and fixed window.
#include "store/sqlite.h"
#include "store/store.h"
#include "util/clock.h"

namespace fennix {

std::optional<int> Store::count_request(const std::string& client, const std::string& bucket,
                                        int window_seconds) {
  try {
    const long long now = clock().now();
    const long long window_start = now - now % window_seconds;
    sqlite::Database db = connect();
    // Once a minute: the windows before the previous one have ended for every process whose
    // clock is in step with this one.
    if (request_counts_swept_.exchange(window_start) != window_start)
      db.run("DELETE FROM request_counts WHERE window_start < ?", window_start - window_seconds);
    return static_cast<int>(
        db.scalar("INSERT INTO request_counts (client, bucket, window_start, n) VALUES (?, ?, ?, 1)"
                  " ON CONFLICT(client, bucket, window_start)"
                  " DO UPDATE SET n = request_counts.n + 1 RETURNING n",
                  client, bucket, window_start));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace fennix
