/*
 * Answers a user's question by trying routes in a fixed order: canned replies, a greeting, the
 * daily report, the language model, and last a path with rules, library quotes and web search. The
 * question is first joined to the previous one when it looks like a follow-up, and every later
 * test sees that joined text. A route that cannot answer returns an empty optional and the next is
 * tried, while the last route turns its exceptions into a readable reply. Search queries are built
 * from a few words picked out of the question. Apart from constant tables, the code keeps no state
 * between calls.
 */
#include "ai/chat.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "ai/chat_library.h"
#include "ai/chat_reply.h"
#include "ai/llm.h"
#include "analysis/quality.h"
#include "collect/websearch.h"
#include "util/text.h"

namespace fennix::chat {
namespace {

using detail::group_of;
using detail::has_any;
using detail::reply;

// Compared with a whole lowercased piece from `_tokens`, not searched for inside it: "可以" is
// dropped on its own but stays within a four-character piece.
const std::set<std::string, std::less<>> STOPWORDS = {
    "做",     "一个", "分析", "可以", "最近", "现在", "用户", "这个", "那个", "需要", "有没有",
    "能不能", "一下", "产品", "什么", "值得", "哪些", "如何", "帮我", "怎么", "方向", "机会"};
// One of these makes even a long question count as a follow-up in `_merge_followup`.
const std::vector<std::string_view> FOLLOWUP_WORDS = {
    "详细",     "具体",   "展开",   "继续",   "多说",     "再讲", "还有吗", "然后呢",
    "举个例子", "怎么做", "怎么办", "为什么", "什么意思", "怎么", "呢",     "嗯"};
// A second filter, used only for search queries; `_tokens` still returns these words.
const std::set<std::string, std::less<>> QUERY_NOISE = {
    "吗",   "吧",   "更",   "讲讲", "is",   "are",  "how",    "the",    "what",   "呢",
    "一下", "一点", "什么", "具体", "哪个", "哪些", "多少",   "如何",   "展开",   "帮我",
    "怎么", "看看", "继续", "详细", "请问", "追问", "为什么", "怎么办", "是不是", "是什么"};
// Tested against the lowercased question, so Latin entries have to be lowercase to match.
const std::vector<std::string_view> GREETING_WORDS = {
    "你好",   "hello",    "hi",         "在吗", "你是谁",   "你能做什么", "能帮我做什么",
    "怎么用", "怎么使用", "有什么功能", "功能", "介绍一下", "说明一下"};
const std::vector<std::string_view> DAILY_WORDS = {"值得做",   "做什么",   "这期", "推荐",
                                                   "最近扫描", "扫描结论", "方向"};
// Decides only the style of the prompt in `model_answer`: a practical plan with pricing, or a
// plain explanation.
const std::vector<std::string_view> MODEL_BUSINESS_WORDS = {
    "赚钱", "副业", "创业", "机会", "项目",   "卖",  "产品",
    "定价", "市场", "客户", "需求", "值得做", "扫描"};
const std::vector<std::string_view> FREE_BUSINESS_WORDS = {
    "机会", "推荐", "值得做", "赚钱", "副业", "创业", "定价",    "客户",
    "需求", "痛点", "项目",   "产品", "市场", "卖",   "怎么收费"};

constexpr const char* kGreeting =
    "我是Tolvane的雷达助手。\n\n你可以直接问我：\n· 某个行业/人群有什么真实痛点；\n"
    "· 某个方向值不值得做、怎么定价、怎么找第一批客户；\n· 让我联网找真实案例和来源。\n\n"
    "我会先联网搜真实结果，再给结论；完整项目方案在「雷达」的机会卡里。";
constexpr const char* kCiteOnly =
    "引用时只用上面给出的信号库原话（用 [S1] 这样的编号并附链接）和搜索结果，信号库的原话放在"
    "前面；不要编造链接。";
// Matches of the library handed to the model.
constexpr size_t kModelQuotes = 8;
constexpr const char* kModelNoSourcesNote =
    "（本次未检索到公开来源，以上为方法性建议，请自行核实。）";

// ASCII letters only; an accented letter ends a word in `_tokens`.
bool is_latin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The basic block of Chinese characters only. Kana, Hangul and the extension blocks fall outside
// it and act as separators in `_tokens`.
bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Numbers start at 1, because the size is read before the line is added. Empty results give an
// empty string, which leaves the prompt's heading with nothing under it.
std::string result_lines(const Json& results, size_t max_items, size_t snippet_chars) {
  std::vector<std::string> lines;
  for (const Json& r : results) {
    if (lines.size() == max_items) break;
    lines.push_back(fmt::format("{}. {} | {} | {}", lines.size() + 1, json::str(r, "title"),
                                json::str(r, "url"),
                                text::cut(json::str(r, "snippet"), snippet_chars)));
  }
  return text::join(lines, "\n");
}

Json first_n(const Json& list, size_t n) {
  Json out = Json::array();
  for (const Json& item : list) {
    if (out.size() == n) break;
    out.push_back(item);
  }
  return out;
}

// Passes the model's reply through the citation check against `sources`. If the check throws, the
// reply is returned unchanged, so that a failure there does not lose the answer.
std::string limit_links(const std::string& text, const Json& sources) {
  try {
    return quality::enforce_citations(text, sources);
  } catch (const std::exception&) {
    return text;
  }
}

// Returns nothing when the library lacks either daily callback or one of them throws, and the
// caller goes on to the next route. Once the markdown exists there is always an answer: a
// disabled, failing or too brief model falls back to it.
std::optional<Json> daily_answer(const Library& library, const std::string& q,
                                 const autoresearch::SearchConfig& search_cfg) {
  if (!library.daily || !library.daily_markdown) return std::nullopt;
  Json daily;
  std::string markdown;
  try {
    daily = library.daily();
    markdown = library.daily_markdown(daily);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The scan summary is added to the markdown only; the prompt further down is built without it.
  if ((text::contains(q, "最近扫描") || text::contains(q, "扫描结论")) && library.scan_summary)
    if (std::string summary = library.scan_summary(); !summary.empty())
      markdown += "\n\n---\n\n## 最近一次扫描结论\n\n" + text::cut(summary, 4000);
  if (!llm::enabled()) return reply(markdown, "daily");
  try {
    Json results = Json::array();
    // A failed search leaves `results` empty and the model is still asked, with the day's
    // candidates and hot topics.
    try {
      results = Json(
          autoresearch::run(q.empty() ? "最新 赚钱 需求 工具" : q, 3, 3, search_cfg))["results"];
    } catch (const std::exception&) {
    }
    std::vector<std::string> hot;
    // Up to three items per region. Lines gathered before an exception stay in `hot`.
    if (library.hot_brief) try {
        Json brief = library.hot_brief();
        for (const char* region : {"cn", "intl"}) {
          int n = 0;
          for (const Json& item : json::member(brief, region))
            if (n++ < 3)
              hot.push_back("[热点] " + json::str(item, "title") + " | " + json::str(item, "url"));
        }
      } catch (const std::exception&) {
      }
    std::vector<std::string> projects;
    for (const Json& p : json::member(daily, "projects"))
      projects.push_back(fmt::format("- {} | {} | {}", json::str(p, "name"), json::str(p, "why"),
                                     json::str(p, "pricing")));
    std::string prompt =
        "你是雷达的商业分析助手。直接回答用户问题，不要解释汉字/读音/"
        "词语定义，不要介绍自己和平台。根据用户"
        "问题、今日雷达候选、今日热点和实时联网搜索结果，用中文给出有深度的回答：明确 3 "
        "个值得做的方向，按机会"
        "大小排序，每个给完整落地方案（做什么/怎么做/成本/定价/第一批客户/"
        "48小时验证），并引用给出的来源链接；"
        "不要编造链接。\n用户问题：" +
        q + "\n\n今日候选：\n" + text::join(projects, "\n") + "\n\n今日热点：\n" +
        text::join(hot, "\n") + "\n\n实时联网搜索结果：\n" + result_lines(results, 10, 160);
    // The same limit of 10 as the list in the prompt, so the sources are the results the model was
    // shown.
    Json sources = first_n(results, 10);
    std::string text = llm::generate(prompt, 180);
    // A reply of 50 characters or fewer is not taken as an answer; the markdown is returned
    // instead.
    if (text::length(text) > 50) return reply(limit_links(text, sources), "ai", sources);
  } catch (const std::exception&) {
  }
  return reply(markdown, "daily");
}

// Asks the model with library quotes and search results when there are any, otherwise for general
// method advice. An exception anywhere, including in the search, gives an empty optional, and
// `answer` then uses `free_path`.
std::optional<Json> model_answer(const std::string& q, const Library& library,
                                 const autoresearch::SearchConfig& search_cfg) {
  try {
    Json offered = Json::array();
    const LibraryMatches matches = detail::library_matches(library, q, kModelQuotes);
    const std::string library_lines = detail::library_lines(matches, offered);
    Json results = Json(autoresearch::run(_main_query(q), 2, 1, search_cfg))["results"];
    // Either kind of source is enough for the sourced prompt; only when both are empty does the
    // advice prompt below run.
    if (!results.empty() || !library_lines.empty()) {
      std::string style = has_any(q, MODEL_BUSINESS_WORDS)
                              ? "请基于实时搜索结果回答用户问题，给出来源链接，并给出可执行方案（做"
                                "什么/怎么做/定价/第一步验证）。面向"
                                "个人/1-5 "
                                "人小团队，成本用人民币；来源里没有的数字写“来源未给出”，不要编造成"
                                "本、客户或大公司/政府项目。"
                              : "用完整的中文句子直接回答用户问题，像正常助手一样解释清楚；不要只复"
                                "述搜索标题；不要强行给赚钱方案、不要"
                                "推销、不要介绍平台。";
      std::string prompt =
          "你是雷达的 AI "
          "助手。用户问什么就直接回答什么；禁止解释汉字、拼音、读音、词语字义（除非用户明确问字词意"
          "思）；"
          "禁止介绍你自己或平台。" +
          style + kCiteOnly + "用中文回答。\n用户问题：" + q +
          (library_lines.empty()
               ? std::string()
               : fmt::format("\n用户自己的信号库（共 {} 条相关，以下是最相关的原话）：\n{}",
                             matches.total, library_lines)) +
          "\n搜索结果：\n" + result_lines(results, 5, 200);
      // Search results go in after whatever `library_lines` put into `offered`, matching the order
      // the prompt asks for. The link check and the list of cited sources both use this combined
      // list.
      for (const Json& r : results) offered.push_back(r);
      const std::string text = limit_links(llm::generate(prompt, 150), offered);
      // `cited` gets the text after the link check, so the sources listed are matched against what
      // the reader will see.
      Json out = reply(text, "ai", detail::cited(text, offered));
      out["provider"] = llm::provider();
      return out;
    }
    std::string text =
        llm::generate("你是助手。用户问：" + q +
                          "。请给出方法性回答：先直接说结论/定义（如果不确定就直说不确定），再给 "
                          "3-5 条怎么做/怎么查证的关键步骤；"
                          "不要编造具体数字、事件或链接。中文回答。",
                      120);
    // Advice of 20 characters or fewer is discarded, and the question moves on to `free_path`.
    if (text::length(text) > 20) {
      // No source was handed over, so no link in the reply can be one.
      Json out = reply(limit_links(text, Json::array()) + "\n\n" + kModelNoSourcesNote, "ai");
      out["provider"] = llm::provider();
      return out;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Extracted from live web search results. Throws when the search itself fails.
Json web_answer(const std::string& q, const Library* library) {
  std::string query = _main_query(q);
  websearch::Research research = websearch::research(query, false);
  std::vector<websearch::SearchResult> results = research.results;
  // With fewer than three results, up to four reworded queries are tried. The total is checked
  // after each whole query, so it can pass six: two results plus five new ones make seven, and the
  // loop stops.
  if (results.size() < 3) {
    std::set<std::string> seen;
    // Results are told apart by address, or by title when there is no address. An extra result
    // with neither is skipped.
    for (const auto& r : results) seen.insert(r.url.empty() ? r.title : r.url);
    for (const std::string& extra :
         {query + " 是什么", query + " 怎么做", query + " 案例", text::cut(q, 60)}) {
      for (auto& r : websearch::search(extra, 5, false)) {
        // The key is copied before the result is moved from.
        std::string key = r.url.empty() ? r.title : r.url;
        if (!key.empty() && seen.insert(key).second) results.push_back(std::move(r));
      }
      if (results.size() >= 6) break;
    }
  }
  Json out = _extractive_answer(q, websearch::to_json_list(results),
                                library && library->public_pages_only);
  out["searched_at"] = research.searched_at;
  return out;
}

// Tries, in order, a canned reply, the user's library, the rule answer and the web. `library` may
// be null, which leaves the canned reply and the web. `failure_advice` is placed after a full
// stop, so it must be a complete sentence.
Json free_path(const std::string& q, const Library* library, std::string_view failure_advice) {
  try {
    if (q.empty()) return reply("请先输入问题。", "local");
    // `answer` has already made this test, but `free_answer` comes straight here.
    if (std::string canned = _local_answer(q); !canned.empty()) return reply(canned, "local");
    // The web search is handed over as a callback, so `library_answer` decides whether it runs.
    if (library && !detail::asks_about_cards(q))
      if (auto own = detail::library_answer(*library, q, [&] { return web_answer(q, library); }))
        return *own;
    // Has its own handler: if the rule answer throws or is empty once trimmed, the web search
    // below still gets its turn.
    if (library && (has_any(q, FREE_BUSINESS_WORDS) || !group_of(q).empty())) try {
        std::vector<std::string> lines = text::split(rule_answer(*library, q), "\n");
        // Without the head line, the blank line after it and the closing hint.
        if (!lines.empty()) lines.erase(lines.begin());
        if (!lines.empty() && text::trim(lines.front()).empty()) lines.erase(lines.begin());
        if (!lines.empty() && text::contains(lines.back(), "配置 API Key")) lines.pop_back();
        std::string body = text::trim(text::join(lines, "\n"));
        if (!body.empty()) return reply(body, "local");
      } catch (const std::exception&) {
      }
    return web_answer(q, library);
  } catch (const std::exception& e) {
    return reply(fmt::format("这次没有查到可靠结果：{}。{}", e.what(), failure_advice), "local");
  }
}

// The answer with the opening of the card the question was asked from.
Json from_card(Json out, const Library* library) {
  // Without a library or an opening the reply passes through unchanged; otherwise the opening is
  // put in front of `answer` and the other fields stay.
  if (!library) return out;
  if (std::string opening = detail::card_opening(*library); !opening.empty())
    out["answer"] = opening + json::str(out, "answer");
  return out;
}

}  // namespace

// Splits the question into runs of Latin letters and runs of Chinese characters; digits, spaces
// and punctuation only separate. Works on code points, so a character is never cut in half. Order
// and duplicates are kept.
std::vector<std::string> _tokens(std::string_view question) {
  std::u32string s = text::to_u32(question);
  std::vector<std::string> out;
  auto keep = [&](std::u32string_view piece) {
    std::string word = text::to_utf8(piece);
    if (!STOPWORDS.contains(text::lower(word))) out.push_back(word);
  };
  for (size_t i = 0; i < s.size();) {
    if (is_latin(s[i])) {
      size_t j = i + 1;
      while (j < s.size() && (is_latin(s[j]) || s[j] == '-')) ++j;
      // Runs under three characters are dropped: "AI" goes, "SaaS" stays. Hyphens inside a run
      // count towards its length.
      if (j - i >= 3) keep(std::u32string_view(s).substr(i, j - i));
      i = j;
    } else if (is_cjk(s[i])) {
      size_t j = i;
      while (j < s.size() && is_cjk(s[j])) ++j;
      // Chinese text is cut every four characters with no regard for word boundaries: "求推荐记账工具"
      // gives "求推荐记" and "账工具". A single character left at the end is dropped, so five characters
      // yield one piece.
      for (size_t k = i; k < j; k += 4) {
        size_t n = std::min<size_t>(4, j - k);
        if (n >= 2) keep(std::u32string_view(s).substr(k, n));
      }
      i = j;
    } else {
      ++i;
    }
  }
  if (out.size() > 8) out.resize(8);
  return out;
}

std::string _main_query(std::string_view question) {
  std::vector<std::string> words, latin;
  for (const auto& w : _tokens(question)) {
    if (text::length(w) < 2 || QUERY_NOISE.contains(text::lower(w))) continue;
    words.push_back(w);
    if (std::any_of(w.begin(), w.end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      latin.push_back(w);
  }
  // If any word holds a Latin letter, only such words are searched for: "invoice 模板" becomes
  // "invoice". A reference, so the resize below shortens the chosen list in place.
  std::vector<std::string>& chosen = latin.empty() ? words : latin;
  if (chosen.size() > 6) chosen.resize(6);
  // When nothing survives the filters, as with "AI" alone, the question itself is the query, up to
  // 60 characters.
  if (chosen.empty()) return text::trim(text::cut(question, 60));
  return text::trim(text::join(chosen, " "));
}

// Looks back to the last non-empty user message in `history`; assistant messages are ignored. A
// `history` that is not an array counts as none.
std::string _merge_followup(std::string_view question_in, const Json& history) {
  std::string question = text::trim(question_in);
  if (!history.is_array()) return question;
  std::string previous;
  for (const Json& m : history)
    if (m.is_object() && json::str(m, "role") == "user" &&
        !text::trim(json::str(m, "content")).empty())
      previous = text::trim(json::str(m, "content"));
  // An equal previous message means the history may already end with this question, which must not
  // be joined to itself.
  if (previous.empty() || previous == question) return question;
  // "怎么定价" has four characters, so it is joined to the earlier question, which gives the searches
  // a subject. Over 12 characters, a follow-up word is needed.
  if (text::length(question) <= 12 || has_any(question, FOLLOWUP_WORDS))
    return previous + "；追问：" + question;
  return question;
}

Json answer(const Library& library, std::string_view question, const Json& history,
            const autoresearch::SearchConfig& search_cfg) {
  const std::string q = _merge_followup(question, history);
  // Canned replies and the greeting return without `from_card`, so they never carry a card's
  // opening.
  if (std::string canned = _local_answer(q); !canned.empty()) return reply(canned, "local");
  std::string lower = text::lower(q);
  // The length limit keeps a longer question that merely contains a word such as "功能" from being
  // answered with the greeting.
  if (text::length(lower) <= 30 && has_any(lower, GREETING_WORDS)) return reply(kGreeting, "rule");
  // Comes before the general model route, so a question with one of these words gets the daily
  // report even when a model is enabled.
  if (has_any(q, DAILY_WORDS))
    if (auto daily = daily_answer(library, q, search_cfg)) return from_card(*daily, &library);
  if (llm::enabled())
    if (auto modelled = model_answer(q, library, search_cfg)) return from_card(*modelled, &library);
  return from_card(free_path(q, &library, "请检查网络后重试，或换个更具体的关键词。"), &library);
}

// Skips the greeting, daily and model routes of `answer`, but joins follow-ups and adds the card's
// opening in the same way.
Json free_answer(std::string_view question, const Library* library, const Json& history) {
  return from_card(
      free_path(_merge_followup(question, history), library, "可以换个更具体的关键词再试。"),
      library);
}

}  // namespace fennix::chat
