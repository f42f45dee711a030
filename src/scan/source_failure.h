// What a source's failure in a scan means, in Chinese words that say what happened and what to
// do, read from the collector's own messages ("HN「x」失败: HTTP Error 429: ..."). The progress
// row of the source and its health row both take their text from here, so the scan screen and
// 来源体检 say the same. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace fennix::scan {

struct SourceFailure {
  // A health state: "limited", "timeout", "refused", "network", "malformed", "unconfigured";
  // "failed" when the messages do not say why.
  std::string state;
  std::string words;  // e.g. "被限流（HTTP 429）：过半小时再试，这段时间少扫这个来源"
};

// REQUIRES: `errors` not empty.
SourceFailure source_failure(const std::vector<std::string>& errors);

// A source still collecting after `seconds`.
SourceFailure timed_out(double seconds);

}  // namespace fennix::scan
