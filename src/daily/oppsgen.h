// Live opportunity cards: up to six fresh cards a day from what is newest (the latest scan's
// best signals, today's hot topics, a short web research, then the best stored signals), filled
// from the hot-topic idea templates so that no model is needed. With a model the cards are
// rewritten into concrete paid projects and the model may drop cards that are none. The new
// cards become the radar's current deck as one set; the list before stays as a deck of its own
// and the cards the user worked on stay listed (Store::replace_live_opportunities).
//
// Thread-safety: generations may run on several threads at once; each one's set becomes the
// current deck as a whole (the store's transaction), so readers always see one complete set.
// Every outside call is guarded: a failing stage contributes nothing.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/model_fn.h"

namespace fennix {
class Store;
}

namespace fennix::oppsgen {

// Builds, stores and returns at most `limit` live cards; with `model` set, the model rewrite
// runs. `made_by` names the new deck for the user. With no card made, the current list stays
// as it was. Throws only when storing the new set fails.
Json generate(Store& store, const Json& settings, int limit = 6, bool include_web = true,
              const ModelFn& model = {}, std::string_view made_by = "刷新机会卡");

// One card from one item; the last four arguments are optional.
Json _make_card(int seq, std::string_view title, std::string_view snippet, std::string_view url,
                std::string_view region, std::string_view source, std::string_view persona = "",
                std::string_view pricing = "", std::string_view first_step = "",
                std::string_view theme = "");

bool _interesting(std::string_view title, std::string_view snippet);

// {score, label, sources}.
Json _quality(const Json& card);

// The cards rewritten by the model; unchanged without cards, without a model or when its answer
// cannot be read.
Json _ai_enhance(Json cards, const ModelFn& model);

}  // namespace fennix::oppsgen
