// The seam through which analysis and collection code reaches the language model without
// depending on the model connection: one user message in, the reply text out. A call throws on
// any failure (bad address, time-out, error status, empty reply); every caller catches it and
// falls back to its rule path. An empty function means no model is wired in.
#pragma once

#include <functional>
#include <string>

namespace fennix {

using ModelFn = std::function<std::string(const std::string& prompt, int timeout_seconds)>;

}  // namespace fennix
