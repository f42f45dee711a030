// A fixed window shared by every visitor of the process: at most `limit` requests per
// `seconds`. A window starts with the first request after the previous one ran out, and every
// request in it counts, refused ones included. Timed on the monotonic clock seam.
// Thread-safe.
#pragma once

#include <mutex>

namespace fennix::site {

class RequestWindow {
 public:
  RequestWindow(int limit, double seconds) : limit_(limit), seconds_(seconds) {}

  // Counts the request; false when it is over the window's limit.
  bool admit();

 private:
  const int limit_;
  const double seconds_;
  std::mutex mu_;
  bool open_ = false;
  double start_ = 0;  // guarded by mu_
  int count_ = 0;     // guarded by mu_
};

}  // namespace fennix::site
