// The analysis client: chat requests to the model configured by the settings llm_base,
// llm_model and llm_key (independent of the model connection in llm.h). Every failure is an
// AIError whose text is written for a non-technical reader and says what to do next.
// Stateless; safe to call from any thread.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/model_fn.h"

namespace fennix::ai {

class AIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first part of the message for an error status of the service.
extern const std::map<int, std::string_view> HTTP_HINTS;
// HTTP_HINTS[status], else "接口返回 {status}".
std::string http_hint(int status);

// The address points at this machine or the local network (plain substring test).
bool _is_local(std::string_view base);
// Address and model set, and a key or a local address.
bool available(const Json& settings);
// The full chat-completions address; throws AIError when the address is empty.
std::string _endpoint(std::string_view base);

// One request with `messages` (each `role` and `content`); the reply text (empty for a null
// content). In JSON mode a 400, 404 or 422 is retried once without it.
std::string chat(const Json& settings, const Json& messages, int timeout = 240,
                 bool json_mode = true);

// `ok`, `model`, `latency_ms`.
Json test_connection(const Json& settings);

// The model's JSON value, taken from fences and surrounding prose; throws AIError.
Json _parse_json(std::string_view text);

// One user message through `chat` without JSON mode; empty when no model is available.
ModelFn model_fn(const Json& settings);

}  // namespace fennix::ai
