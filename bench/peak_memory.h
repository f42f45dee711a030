// The process's peak resident memory so far, for a benchmark to print beside its times.
#pragma once

#include <sys/resource.h>

inline long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
