// A stored signal reduced to what counting it by week needs: its own date, its region, the
// texts that relate it to cards and themes, its money level, score, platform and link (a week's
// posts and a market's strongest quotes are listed from them), and the scan that stored it.
// Plain values.
#pragma once

#include <string>

namespace fennix {

struct DatedSignal {
  std::string id;
  std::string date;  // the post's date as collected: "%Y-%m-%d", a feed's own date text, …
  std::string region;
  std::string title;
  std::string quote;
  std::string pain;
  std::string pain_zh;
  std::string url;
  std::string money_level;
  std::string platform;
  long long score = 0;  // the signal score, 0–100
  std::string scan_id;  // empty when none
};

}  // namespace fennix
