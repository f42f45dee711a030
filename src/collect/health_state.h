// The one classification of what a health probe saw when it asked an outside service: `ok`
// (answered and read, with the item count), `empty` (answered, nothing read), `refused` (an
// error status of refusal, a login wall or a verification page), `limited` (429 or the
// service's own rate message), `timeout`, `network` (name, connection, TLS, a failing server)
// and `malformed` (an answer not in the form the service sends). Each comes with a Chinese
// detail that says what happened and what the user can do. Pure functions, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_client.h"

namespace fennix::health {

// The form a service answers in, so that an answer in another form reads as malformed.
enum class Format { kJson, kXml, kHtml };

struct Observation {
  std::vector<http::Response> sent;   // the requests that went out, in order
  size_t items = 0;                   // entries the reader took from the answers
  std::vector<std::string> messages;  // the reader's own failure messages
  Format format = Format::kJson;
  // What the user can do when this service refuses, or cannot be reached; empty for the
  // general advice.
  std::string_view refused_advice;
  std::string_view network_advice;
  double timeout = 0;  // seconds the probe was given
};

struct Verdict {
  std::string state;
  std::string detail;
};

Verdict classify(const Observation& seen);

// The state of a collector's failure message ("HN「x」失败: HTTP Error 429: ..."), for the scan
// log; nothing when the message does not say.
std::optional<std::string> state_of_message(std::string_view message);

// The state in a few words: "正常", "无内容", "被拒绝", "被限流", "超时", "网络不通", "格式异常",
// "未配置" (an optional source not set up), "出错" (a scan's failure that did not say why).
std::string_view state_words(std::string_view state);

}  // namespace fennix::health
