/*
 * Turns the messages of a failed source into one state and one Chinese sentence of advice. The
 * first message that classifies to a state with a row in the table decides; when none does, the
 * answer is "failed" and quotes the first message.
 */
#include "scan/source_failure.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "collect/health_state.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::scan {
namespace {

struct Advice {
  std::string_view state;
  std::string_view words;
};

// Each text has exactly one {} for the status. It is filled with an empty string when no message
// carries one, so the sentence must also read well without it.
constexpr std::array<Advice, 5> ADVICE = {{
    {"limited", "被限流{}：过半小时再试，这段时间少扫这个来源"},
    {"timeout", "没有应答{}：网络慢或被拦截，检查网络和代理设置后再扫"},
    {"refused", "被拒绝{}：对方拦下了自动请求，换个网络或稍后再试"},
    {"network", "连不上{}：检查网络和代理设置，对方服务器出错时稍后再试"},
    {"malformed", "读不懂对方的回答{}：对方可能改了接口，更新程序后再试"},
}};

// "（HTTP 429）" when a message carries the status.
std::string status_of(const std::vector<std::string>& errors) {
  static const Regex kStatus("HTTP Error (\\d{3})", Regex::kNone);
  for (const std::string& error : errors)
    if (auto m = kStatus.find(error)) return fmt::format("（HTTP {}）", m->group(1));
  return "";
}

}  // namespace

SourceFailure source_failure(const std::vector<std::string>& errors) {
  const std::string status = status_of(errors);
  for (const std::string& error : errors) {
    const auto state = health::state_of_message(error);
    if (!state) continue;
    for (const Advice& row : ADVICE)
      if (row.state == *state) return {*state, fmt::format(fmt::runtime(row.words), status)};
  }
  // The collector's own Chinese message is the best reason there is.
  return {"failed", fmt::format("采集出错（{}）：稍后再扫；一直这样就到「来源体检」看看",
                                text::cut(errors.front(), 80))};
}

SourceFailure timed_out(double seconds) {
  // {:g} drops trailing zeros, so a wait of 150.0 reads as 150 and one of 0.5 stays 0.5.
  return {"timeout", fmt::format("{:g} 秒内没有采完：网络慢或被拦截，检查网络和代理设置后再扫，"
                                 "或这次先不选它",
                                 seconds)};
}

}  // namespace fennix::scan
