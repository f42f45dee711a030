// The AI news brief: the latest public items about AI itself (Hacker News stories, new cs.AI
// papers on arXiv, GitHub's daily trending repositories, three Chinese AI media feeds), the hot
// topics among them by keyword counting, and a brief of headlines, trends, what to learn, what
// to do now and a summary written by rules or, with a model, by the model. The result is cached
// in the setting `ai_intel_cache` and rebuilt in the background.
//
// Thread-safety: safe from any thread. At most one build runs at a time in the process; a second
// build_async returns false at once instead of waiting. Nothing here reports an error to the
// caller: each source fails on its own, and a gathering that found nothing keeps the previous
// items and `updated_at` in the cache.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/model_fn.h"

namespace fennix {
class Store;
}

namespace fennix::ai_intel {

inline constexpr double kFreshSeconds = 3600;

// {items, errors, sources_ok, collected_at}.
Json collect();

// {updated_at, sources_ok, errors, headline_cn, headline_intl, trends, learn, do_now, ai_better,
// summary}. With `model` set, a reply of more than 80 characters replaces the rule summary.
Json build_brief(const Json& items, const Json& sources_ok, const Json& errors,
                 const ModelFn& model = {});

// The cached object when younger than `max_age` seconds, else nothing.
std::optional<Json> peek_cached(const Store& store, double max_age = kFreshSeconds);
// The cached object of any age, or nothing.
std::optional<Json> stale_cached(const Store& store);

// Gathers, builds and stores a new cache; false when another build was running or this one
// failed. Meant for a background thread.
bool build_async(Store& store, const ModelFn& model = {});

}  // namespace fennix::ai_intel
