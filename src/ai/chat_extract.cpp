// The answer without a model: sentences chosen from search results and the pages behind them.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "ai/chat.h"
#include "ai/chat_reply.h"
#include "util/http_client.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::chat {
namespace {

using detail::has_any;
using detail::reply;

// Passed as `max_bytes` for each page fetch, so the size of a page does not decide how much text
// the two patterns in `_page_text` must work through.
constexpr size_t kPageBytes = 160000;
const std::vector<std::string_view> EXTRACTION_NOISE = {
    "一下", "一点", "什么", "哪个", "哪些",   "多少",   "如何",   "帮我",  "怎么",
    "看看", "详细", "请问", "追问", "为什么", "怎么办", "是不是", "是什么"};
// Each marker found adds one point in `pick_score`. Markers may overlap: a sentence with 就是 also
// contains 是 and so gains 2.
const std::vector<std::string_view> DEFINITION_MARKERS = {
    "是", "指", "即", "就是", "定义", "意思", "表示", "意味着", "包括", "分为", "由于", "导致"};
// One hit or several cost a sentence the same 8 points in `pick_score`.
const std::vector<std::string_view> SPAM_WORDS = {"高清",     "完整版", "视频大全",
                                                  "在线观看", "点击",   "广告"};

std::string source_lines(const std::vector<const Json*>& results) {
  std::string out = "来源（点开可核对原文）：";
  for (const Json* r : results) {
    std::string title = json::str(*r, "title");
    out += fmt::format("\n- {}：{}", title.empty() ? "来源" : title, json::str(*r, "url"));
  }
  return out;
}

// The cue has to stand before the subject: "什么是区块链？" gives 区块链, while "区块链是什么？" gives an empty
// string because nothing usable follows the cue. An empty subject turns off both the subject
// filter in `pick` and the definition bonuses in `pick_score`.
std::string subject_of(const std::string& q) {
  static const Regex re(R"((?:什么是|是什么|何为|啥是)\s*([^？?。，,]{2,20}))");
  auto m = re.find(q);
  return m ? text::trim(m->group(1)) : "";
}

// Scores how well a sentence serves as an answer; the result may be negative. For keyword and
// subject 区块链, "区块链是指一种分布式记账的数据库技术。" gets 2 for the keyword, 2 for the markers 是 and 指, 19/60 for
// its length, 8 for the subject, 14 for 是指 and 4 for a marker near the start, about 30.3 in all.
double pick_score(const std::string& s, const std::vector<std::string>& keywords,
                  const std::string& subject) {
  double score = 0;
  for (const auto& k : keywords)
    if (text::icontains(s, k)) score += 2;
  for (auto m : DEFINITION_MARKERS)
    if (text::contains(s, m)) score += 1;
  // The length bonus stops at 4 points, reached at 240 characters, so a long sentence cannot
  // outweigh the 14 points of a definition.
  score += std::min(4.0, text::length(s) / 60.0);
  if (!subject.empty()) {
    score += 8;
    if (has_any(s, {"一般指", "简称", "是指", "定义为", "就是", "即"})) score += 14;
    // Positions are taken in code points because the window for `text::cut` is counted in
    // characters, not UTF-8 bytes.
    std::u32string u = text::to_u32(s), subj = text::to_u32(subject);
    size_t at = u.find(subj);
    // The window ends 12 characters after the first occurrence of the subject: a subject of 3
    // characters at position 10 gives 25. Without an occurrence the subject is treated as standing
    // at 0.
    size_t window = std::max<size_t>(12, (at == std::u32string::npos ? 0 : at) + subj.size() + 12);
    std::string head = text::cut(s, window);
    if (has_any(head, {"是", "指", "即"})) score += 4;
  }
  static const Regex dated(R"(^\d{4}[年\-/. ])");
  if (dated.search(s)) score -= 3;
  if (has_any(s, SPAM_WORDS)) score -= 8;
  if (s.ends_with("?") || s.ends_with("？")) score -= 2;
  return score;
}

// Returns the best-scored sentence, or an empty string when none qualifies; on equal scores the
// earlier one stays.
std::string pick(const std::vector<std::string>& sentences,
                 const std::vector<std::string>& keywords, const std::string& subject) {
  std::string best;
  double best_score = 0;
  // Needed because scores can fall below zero: compared with the initial 0 alone, a lone sentence
  // with a negative score would be lost.
  bool found = false;
  for (const auto& s : sentences) {
    if (text::length(s) < 18) continue;
    // A sentence that does not name the subject literally is no candidate, whatever its keywords,
    // so a result may end up contributing nothing.
    if (!subject.empty() && !text::contains(s, subject)) continue;
    double score = pick_score(s, keywords, subject);
    if (!found || score > best_score) {
      best = s;
      best_score = score;
      found = true;
    }
  }
  return best;
}

// Turns "2024-05-01：正文" into "正文". Applied for display only; the duplicate check compares
// sentences with their dates.
std::string without_leading_date(const std::string& s) {
  static const Regex date(R"(^\d{4}[年\-/. ]\d{1,2}[月\-/. ]\d{1,2}日?\s*[·:：]?\s*)");
  return date.replace(s, "");
}

std::vector<std::string> long_sentences(std::string_view text, size_t min_chars) {
  std::vector<std::string> out;
  for (auto& s : _sentences(text))
    if (text::length(s) >= min_chars) out.push_back(std::move(s));
  return out;
}

}  // namespace

// Cuts after each end mark and keeps the mark. Pieces under 12 characters are dropped, not joined
// to a neighbour. The ASCII full stop is not a mark, so English text that uses only full stops
// comes out as one piece.
std::vector<std::string> _sentences(std::string_view raw) {
  std::u32string s = text::to_u32(text::clean(raw));
  static const std::u32string marks = U"。！？!?；;";
  std::vector<std::string> out;
  std::u32string current;
  for (size_t i = 0; i < s.size(); ++i) {
    current += s[i];
    if (marks.find(s[i]) != std::u32string::npos) {
      while (i + 1 < s.size() && s[i + 1] == U' ') ++i;
      if (current.size() >= 12) out.push_back(text::to_utf8(current));
      current.clear();
    }
  }
  // Text after the last mark still counts, as snippets often break off in mid-sentence.
  if (current.size() >= 12) out.push_back(text::to_utf8(current));
  return out;
}

// Fetches a page and reduces it to plain text. An address that does not begin with "http" and a
// failed fetch both give an empty string, on which `_extractive_answer` falls back to the snippet.
std::string _page_text(std::string_view url, double timeout, bool public_only) {
  if (url.rfind("http", 0) != 0) return "";
  http::Request r;
  r.url = std::string(url);
  r.headers = {
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0 Safari/537.36"}};
  r.timeout = timeout;
  r.max_bytes = kPageBytes;
  r.public_only = public_only;
  http::Response page = http::fetch(r);
  if (!page.ok()) return "";
  // Removes these elements together with their content. This has to come before the tag pattern,
  // which would strip only the tags and leave the script code as text.
  static const Regex scripts(R"(<(script|style|noscript)\b[^>]*>.*?</\1\s*>)",
                             Regex::kCaseless | Regex::kDotAll);
  static const Regex tags(R"(<[^>]+>)");
  std::string text = scripts.replace(text::valid_utf8(page.body), " ");
  text = tags.replace(text, " ");
  // Entities are decoded after the tags are gone; otherwise an escaped "&lt;b&gt;" in the prose
  // would become a tag and be deleted.
  return text::clean(text::html_unescape(text));
}

// Ranks results by the number of distinct keywords they contain and takes one sentence from each
// of the best. If no result holds a keyword, it quotes snippets with a notice, or declines to
// answer when there is nothing to quote.
Json _extractive_answer(std::string_view question, const Json& results, bool public_pages_only) {
  const std::string q = text::trim(question);
  std::vector<std::string> keywords;
  for (auto& k : _tokens(q))
    if (text::length(k) >= 2) keywords.push_back(k);
  if (keywords.empty()) keywords.push_back(text::cut(q, 12));

  struct Hit {
    const Json* result;
    int hits;
  };
  std::vector<Hit> kept;
  for (const Json& r : results) {
    // The added 。 closes the snippet, so that `_sentences` and the keyword test see the title as
    // separate text.
    std::string t = text::trim(json::str(r, "snippet") + "。 " + json::str(r, "title"));
    int hits = 0;
    for (const auto& k : keywords)
      if (text::icontains(t, k)) ++hits;
    if (hits > 0) kept.push_back({&r, hits});
  }

  std::vector<const Json*> first3;
  for (const Json& r : results)
    if (first3.size() < 3) first3.push_back(&r);
  Json first3_json = Json::array();
  for (const Json* r : first3) first3_json.push_back(*r);

  if (kept.empty()) {
    std::vector<std::string> plain;
    for (const auto& k : keywords)
      if (std::find(EXTRACTION_NOISE.begin(), EXTRACTION_NOISE.end(), k) == EXTRACTION_NOISE.end())
        plain.push_back(k);
    std::vector<std::string> sentences;
    std::set<std::string> seen;
    for (const Json& r : results)
      for (auto& s : long_sentences(json::str(r, "snippet") + "。 " + json::str(r, "title"), 18))
        if (seen.insert(s).second) sentences.push_back(std::move(s));
    std::vector<std::string> picks;
    for (const auto& s : sentences)
      if (picks.size() < 3 && std::any_of(plain.begin(), plain.end(),
                                          [&](const auto& k) { return text::contains(s, k); }))
        picks.push_back(s);
    if (picks.empty()) {
      // The longest sentences stand in here; the stable sort leaves equally long ones in search
      // order.
      std::vector<std::string> by_length = sentences;
      std::stable_sort(by_length.begin(), by_length.end(), [](const auto& a, const auto& b) {
        return text::length(a) > text::length(b);
      });
      for (size_t i = 0; i < by_length.size() && i < 3; ++i) picks.push_back(by_length[i]);
    }
    if (!picks.empty()) {
      std::string out = "根据公开检索结果（关键词没有直接命中，以下是相关度最高的内容摘录）：\n";
      for (const auto& p : picks) out += "\n- " + text::cut(p, 360);
      return reply(out + "\n\n" + source_lines(first3), "web", first3_json);
    }
    // Both refusals carry mode "local" since no web text is quoted. Only the second has sources:
    // there were results, but no sentence of 18 characters in them.
    if (results.empty())
      return reply(
          "这次没有检索到公开结果（搜索源暂时没有返回内容）。为了不编造，我不猜答案。\n\n"
          "你可以把问题说得更具体（加上对象、时间、地区或产品名），我再查一次；或者告诉我你关心的主"
          "题，我给你一套"
          "可执行的查证/行动步骤。",
          "local");
    return reply(
        "我没有从公开搜索结果里找到能直接回答这个问题的内容。为了不编造，我不猜答案。\n\n"
        "你可以把问题说得更具体（例如加上对象、时间、地区或产品名），我再查一次。",
        "local", first3_json);
  }

  // Stable, so results with equally many keywords keep the search engine's order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Hit& a, const Hit& b) { return a.hits > b.hits; });
  const std::string subject = subject_of(q);
  std::vector<std::pair<std::string, const Json*>> recorded;
  std::vector<std::string> lines;
  for (size_t i = 0; i < kept.size() && i < 4; ++i) {
    const Json& r = *kept[i].result;
    std::string base = json::str(r, "snippet") + "。 ";
    // Only the two best results cost a page fetch, each with a timeout of 10; the third and fourth
    // are judged by snippet and title.
    std::string page = i < 2 ? _page_text(json::str(r, "url"), 10, public_pages_only) : "";
    std::string candidate = page.empty() ? base + text::trim(base + json::str(r, "title"))
                                         : base + text::cut(page, 2200);
    std::string chosen = pick(long_sentences(candidate, 18), keywords, subject);
    // The same sentence found on several sites is quoted once, under the first of them.
    if (chosen.empty() || std::any_of(recorded.begin(), recorded.end(),
                                      [&](const auto& x) { return x.first == chosen; }))
      continue;
    recorded.emplace_back(chosen, &r);
    // Up to four sentences are recorded but three shown; the source loop below stops at three as
    // well, so bullets and sources stay in step.
    if (recorded.size() <= 3) lines.push_back("- " + text::cut(without_leading_date(chosen), 360));
  }
  std::string out = "根据公开资料，先给你直接结论：\n\n" + text::join(lines, "\n") + "\n\n";
  if (recorded.size() >= 2)
    out += "补充：以上是公开资料摘录；若不同来源的数字或说法冲突，以原始页面为准。\n\n";
  std::vector<const Json*> used;
  Json sources = Json::array();
  for (size_t i = 0; i < recorded.size() && i < 3; ++i) {
    used.push_back(recorded[i].second);
    sources.push_back(*recorded[i].second);
  }
  return reply(out + source_lines(used), "web", sources);
}

}  // namespace fennix::chat
