/*
 * Counts requests under one mutex and opens a fresh window, with the count at zero, when the last
 * ended.
 */
#include "site/request_window.h"

#include "util/clock.h"

namespace fennix::site {

bool RequestWindow::admit() {
  double now = clock().monotonic();
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_ || now - start_ >= seconds_ || now < start_) {
    open_ = true;
    start_ = now;
    count_ = 0;
  }
  return ++count_ <= limit_;
}

}  // namespace fennix::site
