/*
 * Turns a question into search terms, runs them through the search callback of the Library, and
 * renders the matching signals either as a finished Markdown answer or as numbered prompt lines
 * with source records. The query, the topic shown and the closing search hint come from the same
 * word extraction, so the user can repeat the search that was run. A strict search for all words
 * goes first and a looser one only fills the places left. The search callback over a Store is
 * built at the end and borrows that Store, which must outlive it. Links are printed only when they
 * pass the web link test.
 */
#include "ai/chat_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "ai/chat_reply.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::chat::detail {
namespace {

// What a question says around the words it asks about: dropped before searching.
const std::vector<std::string_view> kQuestionWords = {
    "有哪些", "有什么", "是什么", "怎么样", "为什么", "告诉我", "给我", "帮我", "列出",
    "最常",   "最多",   "经常",   "常见",   "主要",   "一般",   "抱怨", "吐槽", "痛点",
    "需求",   "问题",   "原话",   "说法",   "评论",   "用户",   "大家", "人们", "他们",
    "什么",   "哪些",   "一些",   "几条",   "最近",   "一下",   "请问", "看看", "关于",
    "信号",   "库里",   "我的",   "条",     "的",     "了",     "吗",   "呢",   "吧"};
// Compared with whole lower-cased words, so entries must be lower case; the Chinese list above is
// cut out of the text as substrings instead.
const std::set<std::string, std::less<>> kEnglishStopwords = {
    "the",  "and",  "for",  "what", "which", "who",  "how",  "are", "is",   "do",
    "does", "most", "give", "me",   "show",  "find", "some", "any", "with", "about"};

// Keys must equal the money_level strings of the signals exactly; a level not listed here is
// worded as 没提到付费.
const std::map<std::string, std::string, std::less<>> kMoneyWords = {
    {"L3_paying", "已在付费"},
    {"L2_explicit_wtp", "明确愿意付费"},
    {"L1_time_cost", "在花时间手工解决"},
    {"L0_rant", "只是抱怨"},
};

std::string money_words(const Json& sig) {
  auto it = kMoneyWords.find(json::str(sig, "money_level"));
  return it == kMoneyWords.end() ? "没提到付费" : it->second;
}

// The first field with text wins, so the original quote is preferred to the pain summaries and the
// title comes last. Fields holding only blanks count as empty.
std::string quote_of(const Json& sig) {
  for (const char* field : {"quote", "pain_zh", "pain", "title"})
    if (std::string text = text::trim(json::str(sig, field)); !text.empty())
      return text::cut(text::clean(text), 160);
  return "";
}

// Empty for anything but a web link; callers test for that to print 无链接, and theme_of to leave
// links out of the comparison.
std::string link_of(const Json& sig) {
  const std::string url = json::str(sig, "url");
  return text::is_web_link(url) ? url : "";
}

// The words of the question, each a term of the search language.
std::vector<std::string> terms_of(std::string_view question) {
  std::string q = text::lower(question);
  // Replaced in list order, so a longer phrase must stand before its parts, as 为什么 does before 什么.
  // The space put in its place keeps the words on either side from fusing into one term.
  for (std::string_view w : kQuestionWords) q = text::replace_all(q, w, " ");
  std::vector<std::string> out;
  std::u32string piece;
  auto flush = [&] {
    const std::string word = text::to_utf8(piece);
    piece.clear();
    // A piece holds one kind of character, so its first byte decides for all of it: below 0x80 is
    // a Latin letter or hyphen, anything higher starts a Chinese character.
    const bool latin = !word.empty() && static_cast<unsigned char>(word[0]) < 0x80;
    // Latin words need three letters and must not be stopwords, Chinese runs need two characters.
    // A repeated word keeps its first position.
    if ((latin && word.size() >= 3 && !kEnglishStopwords.contains(word)) ||
        (!latin && text::length(word) >= 2))
      if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
  };
  for (char32_t c : text::to_u32(q)) {
    const bool latin = (c >= 'a' && c <= 'z') || c == '-';
    const bool cjk = c >= 0x3400 && c <= 0x9FFF;
    // A change of script ends a term: 跨境erp工具 gives 跨境, erp and 工具. Digits, spaces and punctuation
    // end one too and are dropped.
    const bool same_kind =
        piece.empty() ||
        (latin == ((piece.back() >= 'a' && piece.back() <= 'z') || piece.back() == '-'));
    if ((latin || cjk) && same_kind) {
      piece += c;
    } else {
      flush();
      if (latin || cjk) piece += c;
    }
  }
  // The last piece has no separator after it, so it must be flushed here.
  flush();
  // Every term must match in the strict search, so a long question is held to its first six.
  if (out.size() > 6) out.resize(6);
  return out;
}

std::string signal_id(const Json& sig) { return json::str(sig, "id"); }

// The card that cites a signal among its evidence, by id or link.
std::string theme_of(const Json& sig, const Json& cards) {
  const std::string id = signal_id(sig), url = link_of(sig);
  // The first citing card wins. The emptiness checks keep a signal without id or link from
  // matching evidence where that field is empty as well.
  for (const Json& card : cards)
    for (const Json& item : json::member(card, "evidence"))
      if ((!id.empty() && json::str(item, "signal_id") == id) ||
          (!url.empty() && json::str(item, "url") == url))
        return json::str(card, "name_zh");
  return "";
}

}  // namespace

// These words, apart from 卖, are the triggers of the recommendation, validation and pricing
// branches of rule_answer; keep the two places in step.
bool asks_about_cards(std::string_view question) {
  return has_any(question, {"机会", "推荐", "值得", "做什么", "项目", "验证", "预付", "第一单",
                            "定价", "价格", "收费", "多少钱"});
}

// For the terms 发票 and 对账 this gives "发票" "对账", or "发票" OR "对账" with `any`.
std::string library_query(std::string_view question, bool any) {
  std::vector<std::string> quoted;
  for (const std::string& term : terms_of(question)) quoted.push_back("\"" + term + "\"");
  return text::join(quoted, any ? " OR " : " ");
}

size_t quotes_asked(std::string_view question) {
  static const std::map<std::string, size_t, std::less<>> kNumbers = {
      {"一", 1}, {"两", 2}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5},
      {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}, {"十", 10}};
  // Works on code points so that the character before a counter word can be read by index.
  const std::u32string q = text::to_u32(question);
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != U'条' && q[i] != U'句' && q[i] != U'个') continue;
    size_t j = i;
    while (j > 0 && q[j - 1] == U' ') --j;
    size_t n = 0;
    if (j > 0 && q[j - 1] >= U'0' && q[j - 1] <= U'9') {
      size_t k = j, scale = 1;
      // Reads digits from right to left: 12条 gives 2 + 10 = 12, which the cap then lowers to 10.
      // The bound on `scale` stops after three digits, so a long number cannot overflow.
      while (k > 0 && q[k - 1] >= U'0' && q[k - 1] <= U'9' && scale <= 100) {
        n += (q[k - 1] - U'0') * scale;
        scale *= 10;
        --k;
      }
    } else if (j > 0) {
      auto it = kNumbers.find(text::to_utf8(q.substr(j - 1, 1)));
      if (it != kNumbers.end()) n = it->second;
    }
    // Zero means no number was read, as in 几条, and the scan goes on to the next counter word.
    if (n > 0) return std::min(n, kMostQuotes);
  }
  return kQuotesByDefault;
}

LibraryMatches library_matches(const Library& library, std::string_view question, size_t want) {
  LibraryMatches out;
  const std::string all = library_query(question);
  if (!library.search || all.empty()) return out;
  out = library.search(all, want);
  // Terms contain no spaces, so a query without one has a single term, and the looser search would
  // only repeat it.
  if (out.signals.size() >= want || all.find(' ') == std::string::npos) return out;
  // Too few hold every word: those holding any follow.
  LibraryMatches any = library.search(library_query(question, true), want);
  if (out.total == 0) out.total = any.total;
  // Signals holding every word also hold any of them and come back in the second search; the ids
  // keep them from being listed twice.
  std::set<std::string> listed;
  for (const Json& sig : out.signals) listed.insert(signal_id(sig));
  for (const Json& sig : any.signals) {
    if (out.signals.size() >= want) break;
    if (listed.insert(signal_id(sig)).second) out.signals.push_back(sig);
  }
  return out;
}

// `web` is called only when nothing matched, so a library hit costs no web search. An empty
// optional leaves the question to the caller's other answers.
std::optional<Json> library_answer(const Library& library, std::string_view question,
                                   const std::function<Json()>& web) {
  const std::vector<std::string> terms = terms_of(question);
  if (!library.search || terms.empty()) return std::nullopt;
  const size_t want = quotes_asked(question);
  const LibraryMatches matches = library_matches(library, question, want);
  // The text around it supplies the outer 「 and 」, so this separator yields 「发票」「对账」.
  const std::string topic = text::join(terms, "」「");
  if (matches.signals.empty()) {
    Json out = web();
    // Only the answer text is replaced; the other fields of the web's record stay as they are.
    out["answer"] = fmt::format(
        "你的信号库里没有和「{}」相关的信号。下面是联网搜索的结果，"
        "也可以先扫描一轮再来问。\n\n{}",
        topic, json::str(out, "answer"));
    return out;
  }
  const Json cards = library.cards ? library.cards() : Json::array();
  // Themes in the order of their best quote; quotes without a card last.
  std::vector<std::pair<std::string, std::vector<const Json*>>> themes;
  for (const Json& sig : matches.signals) {
    const std::string theme = theme_of(sig, cards);
    auto it =
        std::find_if(themes.begin(), themes.end(), [&](const auto& t) { return t.first == theme; });
    if (it == themes.end()) it = themes.insert(themes.end(), {theme, {}});
    // Points into `matches`, which must stay unchanged until the text is built.
    it->second.push_back(&sig);
  }
  std::stable_partition(themes.begin(), themes.end(),
                        [](const auto& t) { return !t.first.empty(); });
  std::string text =
      fmt::format("在你的信号库里，和「{}」相关的信号有 {} 条，按相关度给你 {} 条原话：", topic,
                  matches.total, matches.signals.size());
  Json sources = Json::array();
  int n = 0;
  for (const auto& [theme, sigs] : themes) {
    // Without any themed quote there is just the one nameless group, and a heading over it would
    // say nothing.
    if (themes.size() > 1 || !theme.empty())
      text += "\n\n**" + (theme.empty() ? std::string("其他相关原话") : "「" + theme + "」") + "**";
    for (const Json* sig : sigs) {
      const std::string url = link_of(*sig);
      // The number runs on across themes, so it equals the position of the quote's record in
      // `sources`.
      text += fmt::format("\n{}. 「{}」\n   —— {} · {} · {}", ++n, quote_of(*sig),
                          json::str(*sig, "platform", json::str(*sig, "source")), money_words(*sig),
                          url.empty() ? "无链接" : "[原帖](" + url + ")");
      sources.push_back({{"title", json::str(*sig, "title")},
                         {"url", url},
                         {"snippet", quote_of(*sig)},
                         {"source", json::str(*sig, "platform")},
                         {"id", signal_id(*sig)}});
    }
  }
  text += fmt::format("\n\n想看全部 {} 条：到「机会雷达」搜「{}」。", matches.total,
                      text::join(terms, " "));
  return reply(text, "library", sources);
}

// Appends to `sources` and leaves what is already there. The line and its record share the same
// mark, which lets `cited` lead an [S2] in the model's text back to its signal.
std::string library_lines(const LibraryMatches& matches, Json& sources) {
  std::vector<std::string> lines;
  for (const Json& sig : matches.signals) {
    const std::string url = link_of(sig);
    const std::string ref = fmt::format("S{}", lines.size() + 1);
    lines.push_back(fmt::format("[{}] {} | {} | {} | {} | id={}", ref, quote_of(sig),
                                json::str(sig, "platform"), money_words(sig),
                                url.empty() ? "无链接" : url, signal_id(sig)));
    sources.push_back({{"ref", ref},
                       {"title", json::str(sig, "title")},
                       {"url", url},
                       {"snippet", quote_of(sig)},
                       {"source", json::str(sig, "platform")},
                       {"id", signal_id(sig)}});
  }
  return text::join(lines, "\n");
}

Json cited(const std::string& answer, const Json& offered) {
  Json out = Json::array();
  for (const Json& source : offered) {
    // The emptiness checks below are needed because an empty string is found in every text. The
    // brackets around the mark keep S1 from matching S10.
    const std::string url = json::str(source, "url"), id = json::str(source, "id"),
                      ref = json::str(source, "ref");
    if ((!url.empty() && text::contains(answer, url)) ||
        (!id.empty() && text::contains(answer, id)) ||
        (!ref.empty() && text::contains(answer, "[" + ref + "]")))
      out.push_back(source);
  }
  return out;
}

std::string card_opening(const Library& library) {
  if (!library.card.is_object()) return "";
  std::string out = fmt::format("从机会卡「{}」的证据说起：", json::str(library.card, "name_zh"));
  int n = 0;
  for (const Json& item : json::member(library.card, "evidence")) {
    // Counts printed quotes, not evidence items: those without a quote are skipped and do not use
    // up one of the three places.
    if (n == 3) break;
    const std::string quote = text::cut(text::clean(json::str(item, "quote")), 160);
    if (quote.empty()) continue;
    const std::string url = json::str(item, "url");
    out +=
        fmt::format("\n- 「{}」{}", quote, text::is_web_link(url) ? "（[原帖](" + url + ")）" : "");
    ++n;
  }
  // Reached with no evidence at all as well as with evidence that has no quotes.
  if (n == 0) out += "\n- 这张卡还没有证据原话，先在信号库里给它关联几条。";
  return out + "\n\n";
}

}  // namespace fennix::chat::detail

namespace fennix::chat {

std::function<LibraryMatches(const std::string& query, size_t limit)> store_search(
    const Store& store, bool shared_only) {
  // Holds the store by reference, so the returned function must not be called after the store is
  // gone.
  return [&store, shared_only](const std::string& query, size_t limit) {
    LibraryMatches out;
    signal_query::Parsed parsed = signal_query::parse(query);
    // A query that does not parse, or parses to nothing, gives no matches instead of an error.
    if (!parsed.query || parsed.query->empty()) return out;
    SignalSearch search;
    search.query = std::move(*parsed.query);
    search.shared_only = shared_only;
    search.limit = limit;
    const SearchPage page = store.search_signals(search);
    // Counts all matches, so it can exceed `limit`; a record that fails to parse below is left out
    // of the list but still counted.
    out.total = page.total;
    for (const SignalHit& hit : page.hits)
      if (std::optional<Json> sig = json::parse(hit.json)) out.signals.push_back(std::move(*sig));
    return out;
  };
}

}  // namespace fennix::chat
