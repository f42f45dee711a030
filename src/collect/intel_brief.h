// The interest intel brief of the daily intel view: the stored signals sorted into the interest
// modules the user follows, each module's core content (quote, persona, money evidence, link)
// and its fixed angle on making money with AI, plus a deep analysis in Markdown written by rules
// or, when a model is wired in, by the model.
//
// No network access; the store is only read. Safe from any thread. Nothing here reports an
// error: unknown module ids are ignored and a failing model gives nothing, so the caller falls
// back to the rule analysis.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/model_fn.h"

namespace fennix {
class Store;
}

namespace fennix::intel {

// The module's money angle {title, why, steps, pricing, validate}, or null for an unknown id.
Json money_angle(std::string_view module_id);

// {ok, generated_at, selected, keywords, modules, top_signals, ai_used}. `ids` empty means the
// selection in the settings; when no known id remains, all eight modules are covered.
Json build_brief(const Store& store, const Json& settings, const std::vector<std::string>& ids = {},
                 std::string_view extra = {});

// The rule-written analysis of a brief.
std::string local_analysis(const Json& brief);

// The model-written analysis, or nothing without a model or when it fails or answers blank.
std::optional<std::string> ai_analysis(const ModelFn& model, const Json& brief);

}  // namespace fennix::intel
