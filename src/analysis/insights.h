// Scan conclusions: the Markdown text written at the end of every scan, so that a scan ends in a
// judgement instead of a pile of links. A model may write it; otherwise, or when the model fails,
// a rule-based conclusion is assembled from figures, the best signals, keyword hits, frequent
// themes, matches with the stored opportunity cards, new candidates, next steps and a seven-day
// build plan. The rule version needs nothing outside its inputs and always works.
//
// Signals are Signal records and cards Opportunity records (fennix::Json). The stored cards are
// reached through a loader, so that this module needs no store; a loader that throws counts as
// no cards. Pure functions over constant tables, safe to call from any thread as long as the
// loader and the model hook are.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/model_fn.h"

namespace fennix::insights {

struct Theme {
  std::string_view name;
  std::vector<std::string_view> words;  // lower case, matched as substrings
};

// In this order; equal theme counts keep it.
inline const std::array<Theme, 11> THEMES = {{
    {"发票 / 单据 / 录入", {"invoice", "receipt", "发票", "单据", "录入", "记账", "bookkeep"}},
    {"对账 / 财务", {"reconcil", "accounting", "对账", "财务", "tax", "报税", "payroll"}},
    {"客服 / 沟通", {"support", "customer", "客服", "回复", "chat", "whatsapp", "邮件"}},
    {"报表 / 数据", {"report", "dashboard", "报表", "数据", "excel", "表格", "csv", "分析"}},
    {"自动化 / 工作流", {"automat", "workflow", "automate", "自动化", "批量", "流程", "手动"}},
    {"获客 / 营销",
     {"lead", "marketing", "outreach", "获客", "营销", "私信", "线索", "seo", "listing"}},
    {"电商 / 卖家",
     {"seller", "amazon", "etsy", "shopify", "卖家", "电商", "跨境", "库存", "订单"}},
    {"开发 / 技术", {"api", "code", "deploy", "terraform", "开发", "代码", "部署", "agent"}},
    {"AI 工具", {"ai", "llm", "chatgpt", "claude", "prompt", "模型", "智能体"}},
    {"迁移 / 替代",
     {"alternative", "migrate", "替代", "迁移", "shut down", "涨价", "sunset", "关停"}},
    {"招聘 / 外包", {"hire", "freelanc", "outsourc", "招聘", "外包", "代做", "兼职"}},
}};

struct CandidateTemplate {
  std::string_view name;
  std::string_view persona;
  std::string_view price;
  std::string_view first_step;
};

// One per theme of THEMES, keyed by the theme's name.
extern const std::map<std::string_view, CandidateTemplate> CANDIDATE_TPL;

// The stored cards as the store lists them (a JSON list); may throw.
using CardLoader = std::function<Json()>;

// The model-written conclusion body for (settings, signals, mode, keywords, window_desc), or
// nothing when no model is available, it failed or it answered blank. May throw; a throw counts
// as nothing.
using ModelConclusion = std::function<std::optional<std::string>(
    const Json& settings, const Json& signals, std::string_view mode,
    const std::vector<std::string>& keywords, std::string_view window_desc)>;

// `signals` is this scan's list of Signals; `mode` "keyword" is a keyword scan, anything else an
// autonomous one; `window_desc` the time window as the scan manager words it. With a model hook
// that answers, the result is "## 本次扫描结论（AI）", a blank line and the answer; otherwise the
// rule conclusion.
std::string build(const CardLoader& cards, const Json& settings, const Json& signals,
                  std::string_view mode, const std::vector<std::string>& keywords,
                  std::string_view window_desc, const ModelConclusion& ask_model = {});

// The model's conclusion for this scan (its first 30 signals as compact records), trimmed; nothing
// when `model` is empty, fails or answers blank.
std::optional<std::string> ai_conclusion(const ModelFn& model, const Json& signals,
                                         std::string_view mode,
                                         const std::vector<std::string>& keywords,
                                         std::string_view window_desc);

// Lines joined by line breaks, without a final one.
std::string rule_conclusion(const CardLoader& cards, const Json& signals, std::string_view mode,
                            const std::vector<std::string>& keywords, std::string_view window_desc);

// A list of candidate records for the first `limit` themes of `_themes`: `theme`, `name`,
// `persona`, `pricing`, `first_step`, `count` (signals of the theme), `paying` (of those, with a
// paying or explicit money level), `pain` (the evidence signal's pain, shortened to 140), `url`
// and `platform` of that signal, and `hot_list` (the evidence is a hot-list entry, a trend clue
// rather than a user's words). The evidence is the theme's best signal that no earlier candidate
// quotes, a post before a hot-list entry; when every one is quoted already, `pain`, `url` and
// `platform` are empty.
Json new_candidates(const Json& signals, size_t limit = 3);

// At most six (theme, number of signals mentioning it), most frequent first.
std::vector<std::pair<std::string, int>> _themes(const Json& signals);

struct CardMatch {
  Json card;                       // a copy with its score payload merged in
  int hits = 0;                    // card words found in the signals
  std::vector<std::string> words;  // the first four hits in ascending order
};

// The cards that share words with the signals, most hits first, then highest total.
std::vector<CardMatch> _match_opportunities(const CardLoader& cards, const Json& signals,
                                            size_t limit = 3);

}  // namespace fennix::insights
