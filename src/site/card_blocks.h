// The markup blocks that the card pages share: the quoted evidence, the first steps, the
// verdict words. Every card value is HTML-escaped; only http(s) addresses become links. Pure
// functions, safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::site {


// Up to 4 blockquotes of the evidence entries that have a quote (`quote`, else `quote_zh`),
// each followed by a link "原帖" when its address is a web link; `empty_text` alone when none.
std::string evidence_block(const Json& card, std::string_view empty_text);

// The first 6 plan steps (`mvp_plan_14d`) as an ordered list of class `list_class`, or the
// default steps without a plan.
std::string steps_block(const Json& card, std::string_view list_class,
                        const std::array<std::string_view, 3>& default_steps);

// "建议马上做", "先验证再做", "建议放弃", "先观察", else "先验证".
std::string verdict_words(std::string_view final_verdict);

// "国内" for a card of region "cn", else "国外".
std::string region_words(const Json& card);

}  // namespace fennix::site
