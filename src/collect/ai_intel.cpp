/*
 * Gathers AI news from six public sources, condenses it into a brief and caches both in the
 * store's settings. build_async takes the build lock and runs cache_object, which calls collect
 * and then build_brief, and write_cache stores the result as JSON text. The readers return their
 * items in one common shape, and collect joins them in a fixed order that later decides the
 * headlines and which items the cache keeps. build_brief counts topic words over the items and
 * writes a rule-based summary first, so a model that fails or answers too briefly still leaves one
 * in place. peek_cached and stale_cached only read the setting and never start a build.
 */
#include "collect/ai_intel.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "collect/collectors.h"
#include "collect/feed.h"
#include "collect/outside_text.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/endpoints.h"
#include "util/http_client.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::ai_intel {
namespace {

using collectors::clean_outside;
using collectors::is_web_link;

// One topic to look for. The words are counted as plain substrings of the lowercased item text;
// the other texts are copied into the brief's trends, learn and do_now lists when the topic is
// found.
struct TopicRule {
  std::string_view id;
  std::vector<std::string_view> words;
  std::string_view name;
  std::string_view why;
  std::string_view learn;
  std::string_view do_now;
};

// The order matters: topics with equal hits keep it. The ids "prompt", "rag" and "agent" are
// looked up by rule_of and must stay. Since words match as substrings, a stem such as "fine-tun"
// covers both "fine-tune" and "fine-tuning".
const std::array<TopicRule, 10> TOPIC_RULES = {{
    {"agent",
     {"agent", "智能体", "autonomous", "langgraph", "smolagent"},
     "智能体（Agent）编排",
     "让 AI 自己拆任务、调工具、跑完整流程",
     "学 Agent 编排与工具调用：先用 Coze / Dify / LangGraph 把一个重复工作跑通，再自己写流程。",
     "今天把 1 件重复工作（整理/回复/查资料）交给 Agent 跑通。"},
    {"rag",
     {"rag", "retrieval", "知识库", "向量"},
     "RAG 检索增强",
     "给 AI 接自己的资料库，回答有依据、不瞎编",
     "学 RAG：向量库 + 重排 + 引用溯源；把你的文档/笔记做成「只答你资料里有的」助手。",
     "今天建一个自己的知识库问答（文档丢进去，问 3 个真问题）。"},
    {"reasoning",
     {"reasoning", "推理", "thinking", "r1", "qwq", "o1", "o3"},
     "推理模型与思维链",
     "难题交给会「想」的模型，质量上一个台阶",
     "学用推理模型：难问题给 r1/QwQ/o 系列多等 30 秒，简单任务用快模型，省 10 倍成本。",
     "拿 1 个一直做不好的难题，用推理模型重做并对比。"},
    {"multimodal",
     {"multimodal", "多模态", "vision", "视频理解", "语音"},
     "多模态输入",
     "让 AI 看懂图、听懂话、读视频",
     "学多模态接入：语音转写、截图识别、视频抽帧进流程，一次解决「说不清」的输入。",
     "把一次「说不清的需求」换成截图/语音丢给多模态模型。"},
    {"opensource",
     {"open source", "开源", "qwen", "llama", "deepseek", "通义", "gpt-oss"},
     "开源模型",
     "自己部署、可商用、成本可控",
     "学开源模型部署：Qwen / Llama / DeepSeek 本地跑通，再谈微调和商用。",
     "本地跑通一个 7B 开源模型，测你的真实任务。"},
    {"mcp",
     {"mcp", "tool use", "function calling", "工具调用"},
     "工具调用与 MCP",
     "让 AI 连上文件、浏览器、API 真干活",
     "学 MCP/工具调用：让 AI 直接读文件、搜网页、跑代码，而不是「假装」做了。",
     "给 AI 接 1 个真实工具（文件/浏览器/API），让它真干活。"},
    {"local",
     {"local", "本地", "edge", "端侧", "量化"},
     "本地/端侧部署",
     "隐私数据不出本机，还能离线用",
     "学本地部署与量化：ollama + 4bit/8bit，隐私数据不出本机。",
     "把 1 份隐私资料用本地模型处理，不传云端。"},
    {"prompt",
     {"prompt", "提示词", "context", "上下文"},
     "提示词与上下文工程",
     "同样模型，用好提示词效果差一倍",
     "学提示词与上下文工程：角色 + 目标 + 输出格式 + 示例 + 分步，比换模型更省钱。",
     "建 10 条你自己的提示词模板（含示例），存进笔记。"},
    {"training",
     {"fine-tun", "微调", "lora", "后训练", "post-train"},
     "微调与后训练",
     "让通用模型学会你的行业话术",
     "学微调：LoRA 小样本训练，让模型说你的行业黑话。",
     "准备 20 条你自己的问答对，试一次 LoRA 微调。"},
    {"eval",
     {"eval", "benchmark", "评测", "bench"},
     "评测与测试集",
     "改前先测，用分数说话",
     "学评测：给自己建 20 条固定测试集，每次改提示词/模型先跑分。",
     "写下 20 条测试问题 + 预期答案，跑一次模型对比。"},
}};

// Fixed advice that build_brief copies whole into ai_better, whatever the items say.
const std::array<std::pair<std::string_view, std::string_view>, 8> AI_BETTER = {{
    {"提示词工程", "角色 + 任务 + 输出格式 + 2 个示例 + 分步思考。写清楚比换大模型更值。"},
    {"上下文工程", "先喂相关资料并编号，让 AI 引用编号作答；旧对话定期压缩，避免越聊越笨。"},
    {"工具调用", "查数据、跑代码、开浏览器都交给工具，AI 只做判断——结果可复现、可验证。"},
    {"记忆外置", "把结论写进笔记/数据库，每次会话自动带上，AI 才记得住你的项目。"},
    {"模型分工", "推理模型做深度、快模型做日常、本地模型处理隐私，各干各的。"},
    {"评测先行", "固定测试集 + 打分；任何改动先过测试，不靠感觉。"},
    {"成本控制", "缓存常见回答、小模型预处理、批处理夜间任务，成本能降一个数量级。"},
    {"多智能体", "一个负责拆解、一个负责执行、一个负责检查——质量翻倍，出错率下降。"},
}};

// Only chinese_feed filters by these words; the other readers take their items without this check.
const std::vector<std::string_view> AI_KW = {
    "AI",   "人工智能", "大模型", "模型",   "智能体", "Agent",  "LLM",      "GPT",  "开源",
    "推理", "芯片",     "算力",   "机器人", "多模态", "生成式", "DeepSeek", "Qwen", "Llama"};

// Limits the items stored in the setting, not those the brief is built from. With full,
// duplicate-free answers, 25 stories, 14 papers and 14 repositories come first, leaving room for 7
// items from the Chinese feeds.
constexpr size_t kCachedItems = 60;

const http::Headers& headers() {
  static const http::Headers h{
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0 Safari/537.36"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.7"},
      {"Accept", "text/html,application/xhtml+xml,application/json;q=0.9,*/*;q=0.8"}};
  return h;
}

// Cleans before cutting, so markup doesn't use up the length allowed for the text.
std::string clean(std::string_view html, size_t n = 240) {
  return text::cut(clean_outside(html, true), n);
}

// The shape shared by all readers. Later steps compare region with "国内" and "国外" and type with
// "项目", so a reader that spells them differently drops out of the headlines or the project list.
Json item(std::string title, std::string url, std::string snippet, std::string_view source,
          std::string_view region, std::string_view type, long long score, std::string ts) {
  return {{"title", std::move(title)},
          {"url", std::move(url)},
          {"snippet", std::move(snippet)},
          {"source", source},
          {"region", region},
          {"type", type},
          {"score", score},
          {"ts", std::move(ts)}};
}

// What one reader brings back. Both members may be empty: collect then lists the source neither as
// working nor as failed.
struct Read {
  Json items = Json::array();
  std::string error;
};

// Runs two searches and merges them. A search that fails is skipped, so the other can still supply
// stories.
Read hacker_news() {
  std::vector<Json> found;
  for (const char* query : {"AI OR LLM OR agent", "open source model OR reasoning OR multimodal"}) {
    std::string url = endpoints::url("hn_api", "/api/v1/search?tags=story&hitsPerPage=20&") +
                      collectors::form_encode({{"query", query}, {"numericFilters", "points>40"}});
    http::Response r = http::get(url, headers(), 9);
    if (!r.ok()) continue;
    Json body = r.json();
    for (const Json& hit : json::member(body, "hits")) {
      std::string link = json::str(hit, "url");
      // A story without an outside link points to its own discussion page, built from objectID.
      if (link.empty()) link = endpoints::url("hn_site", "/item?id=") + json::str(hit, "objectID");
      if (!is_web_link(link)) continue;
      std::string title = clean(json::str(hit, "title"), 160);
      if (title.empty()) title = clean(json::str(hit, "story_title"), 160);
      found.push_back(item(title, link, "", "Hacker News", "国外", "新闻/讨论",
                           json::integer(hit, "points", 0),
                           text::cut(json::str(hit, "created_at"), 10)));
    }
  }
  std::vector<Json> unique;
  std::set<std::string> seen;
  // The same story can match both searches; only its first copy is kept.
  for (auto& it : found)
    if (seen.insert(json::str(it, "url")).second) unique.push_back(std::move(it));
  // Sorting must come before the cut to 25, or high-scoring stories from the second search could
  // be lost. It also puts the top story first, where headline picks it up.
  std::stable_sort(unique.begin(), unique.end(), [](const Json& a, const Json& b) {
    return json::integer(a, "score") > json::integer(b, "score");
  });
  if (unique.size() > 25) unique.resize(25);
  return {Json(unique), ""};
}

// Returns the raw content of the first such element in the block, or an empty string when there is
// none. The tag goes into the pattern unescaped, so it must be a plain name.
std::string element(std::string_view block, std::string_view tag) {
  static const Regex any_tag("<[^>]*>", Regex::kNone);
  // Attributes need a space after the tag name, so "id" doesn't match an element such as
  // <identifier>. The lazy group stops at the first closing tag.
  Regex re("<" + std::string(tag) + "(?:\\s[^>]*)?>([\\s\\S]*?)</" + std::string(tag) + ">",
           Regex::kNone);
  auto m = re.find(block);
  if (!m) return "";
  std::string inner = m->group(1);
  // The opening marker takes 9 characters and the closing one 3, hence 12 in all: "<![CDATA[AI]]>"
  // has 14 characters, and substr(9, 2) leaves "AI".
  if (inner.starts_with("<![CDATA[") && inner.ends_with("]]>"))
    inner = inner.substr(9, inner.size() - 12);
  return inner;
}

Read arxiv() {
  http::Response r =
      http::get(endpoints::url("arxiv",
                               "/api/query?search_query=cat:cs.AI&sortBy=submittedDate&"
                               "sortOrder=descending&max_results=14"),
                headers(), 12);
  // The shared feed parser serves only as a check that the answer is a readable feed; the fields
  // are then taken from the raw body, since id and published are wanted as well.
  if (!r.ok() || !collectors::_parse_rss_entries(r.body).ok()) return {};
  static const Regex entries("<entry(?:\\s[^>]*)?>([\\s\\S]*?)</entry>", Regex::kNone);
  Read read;
  for (const auto& m : entries.find_all(r.body)) {
    std::string block = m.group(1);
    // An entry's id is itself the address of the paper, so it serves as the link.
    std::string link = text::trim(clean_outside(element(block, "id")));
    // arXiv reports a bad query as an entry of its own, with an id under /api/errors.
    if (link.find("/api/errors") != std::string::npos) continue;
    std::string title = text::cut(clean_outside(element(block, "title")), 160);
    if (title.empty() || !is_web_link(link)) continue;
    // The first ten characters of the published time are the date: "2024-05-01T12:00:00Z" becomes
    // "2024-05-01".
    read.items.push_back(item(title, link, text::cut(clean_outside(element(block, "summary")), 200),
                              "arXiv", "国外", "论文", 2,
                              text::cut(text::trim(element(block, "published")), 10)));
    if (read.items.size() >= 14) break;
  }
  return read;
}

// Reads the trending page by its HTML structure, one article element per repository. If the page's
// class names change, the rows pattern finds nothing and the result is empty, with no error text.
Read github_trending() {
  http::Response r =
      http::get(endpoints::url("github_site", "/trending?since=daily"), headers(), 9);
  if (!r.ok()) return {};
  static const Regex rows("<article class=\"Box-row\">([\\s\\S]*?)</article>", Regex::kNone);
  static const Regex heading("<h2[^>]*>([\\s\\S]*?)</h2>", Regex::kNone);
  static const Regex anchor("<a\\s([^>]*)>([\\s\\S]*?)</a>", Regex::kNone);
  static const Regex href("\\shref=\"([^\"]*)\"", Regex::kNone);
  static const Regex repo_path("^/[^/\\s]+/[^/\\s]+$", Regex::kNone);
  static const Regex desc("<p\\s[^>]*class=\"col-9[^\"]*\"[^>]*>([\\s\\S]*?)</p>", Regex::kNone);
  static const Regex lang("itemprop=\"programmingLanguage\"[^>]*>([^<]*)<", Regex::kNone);
  Read read;
  for (const auto& row : rows.find_all(r.body)) {
    std::string block = row.group(1);
    auto h2 = heading.find(block);
    if (!h2) continue;
    auto a = anchor.find(h2->group(1));
    if (!a) continue;
    // The anchor pattern has already consumed the space after "<a", while the href pattern demands
    // one in front. The added space lets href match when it is the first attribute.
    auto h = href.find(" " + a->group(1));
    std::string path = h ? h->group(1) : "";
    std::string label = clean_outside(a->group(2), true);
    // Accepts only a path of two parts: "/owner/repo" passes, "/owner/repo/stargazers" doesn't,
    // and neither does the empty path left by a missing href.
    if (!repo_path.search(path) || label.empty()) continue;
    auto d = desc.find(block);
    auto l = lang.find(block);
    Json it = item(text::cut(label + "（GitHub: " + path + "）", 160),
                   endpoints::url("github_site", path), d ? clean(d->group(1), 180) : "",
                   "GitHub Trending", "国外", "项目", 1, timefmt::today());
    // The lang field exists only on these items and is empty when the row names no language.
    it["lang"] = l ? text::trim(clean_outside(l->group(1))) : "";
    read.items.push_back(std::move(it));
    if (read.items.size() >= 14) break;
  }
  return read;
}

// Both sides are lowercased, so "openai" matches "AI". This is a substring test without word
// boundaries.
bool ai_related(std::string_view t) {
  std::string lowered = text::lower(t);
  return std::any_of(AI_KW.begin(), AI_KW.end(), [&](std::string_view w) {
    return lowered.find(text::lower(w)) != std::string::npos;
  });
}

// Shared by the three Chinese media sources. It is the one reader that hands a request error on to
// collect. Items are stamped with today's date, not the entry's own.
Read chinese_feed(std::string_view service, std::string_view path, std::string_view source) {
  http::Response r = http::get(endpoints::url(service, path), headers(), 9);
  if (!r.ok()) return {Json::array(), r.error};
  collectors::FeedRead feed = collectors::_parse_rss_entries(collectors::feed_text(r.body));
  Read read;
  for (const auto& entry : feed.entries) {
    std::string title = clean(entry.title), link = text::trim(entry.link);
    std::string desc = clean(entry.desc, 200);
    if (title.empty() || !is_web_link(link) || !ai_related(title + desc)) continue;
    read.items.push_back(item(title, link, desc, source, "国内", "新闻", 1, timefmt::today()));
    if (read.items.size() >= 15) break;
  }
  return read;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, because the
// search position would then never advance and the loop wouldn't end.
size_t occurrences(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string_view::npos;
       pos = hay.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// The pointer leads into TOPIC_RULES, which lives as long as the program, so a Topic may be copied
// and kept freely.
struct Topic {
  const TopicRule* rule;
  size_t hits;
};

// Puts all titles and snippets into one lowercased text and sums the hits of each rule's words.
// Rules without a hit are left out, and the rest come back with the most hits first.
std::vector<Topic> topics(const Json& items) {
  std::string all;
  // The spaces keep the end of one field and the start of the next from forming a word that
  // neither contains.
  for (const Json& it : items) all += json::str(it, "title") + " " + json::str(it, "snippet") + " ";
  all = text::lower(all);
  std::vector<Topic> out;
  for (const auto& rule : TOPIC_RULES) {
    size_t hits = 0;
    // Words of one rule that contain each other both count: a single "benchmark" adds 2 to "eval",
    // once for "benchmark" and once for "bench".
    for (std::string_view w : rule.words) hits += occurrences(all, text::lower(w));
    if (hits > 0) out.push_back({&rule, hits});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Topic& a, const Topic& b) { return a.hits > b.hits; });
  return out;
}

// The id must exist in TOPIC_RULES: the result of the search is dereferenced without a check for
// the end.
const TopicRule& rule_of(std::string_view id) {
  return *std::find_if(TOPIC_RULES.begin(), TOPIC_RULES.end(),
                       [&](const TopicRule& r) { return r.id == id; });
}

// Takes the first item of the region, so collect's source order decides: the foreign headline is
// the top Hacker News story whenever that source delivered. With no match it returns an empty
// object, and rule_summary leaves out that line.
Json headline(const Json& items, std::string_view region) {
  for (const Json& it : items)
    if (json::str(it, "region") == region) return it;
  return Json::object();
}

// Builds the summary as Markdown from a partly filled brief. The caller must already have set both
// headlines, trends, learn and do_now, because they are read from it here.
std::string rule_summary(const Json& brief, const std::vector<Json>& projects,
                         const std::vector<Json>& news) {
  std::vector<std::string> parts = {"## AI 情报速览\n"};
  std::string intl = json::str(brief["headline_intl"], "title"),
              cn = json::str(brief["headline_cn"], "title");
  if (!intl.empty()) parts.push_back("国外焦点：" + intl);
  if (!cn.empty()) parts.push_back("国内焦点：" + cn);
  auto section = [&](const std::string& title, const std::vector<std::string>& lines) {
    // A section without lines is dropped together with its heading.
    if (lines.empty()) return;
    parts.push_back("\n### " + title + "\n");
    for (const auto& l : lines) parts.push_back("- " + l);
  };
  std::vector<std::string> trends;
  for (const Json& t : brief["trends"]) trends.push_back(t.get<std::string>());
  section("本周趋势", trends);
  std::vector<std::string> lines;
  // Up to 6 projects are shown; only when there are none do up to 5 news titles take their place.
  if (!projects.empty()) {
    for (size_t i = 0; i < projects.size() && i < 6; ++i)
      lines.push_back(json::str(projects[i], "title") + "：" +
                      text::cut(json::str(projects[i], "snippet"), 90));
    section("值得上手的新项目/工具", lines);
  } else {
    for (size_t i = 0; i < news.size() && i < 5; ++i) lines.push_back(json::str(news[i], "title"));
    section("本周重点", lines);
  }
  lines.clear();
  for (const Json& l : brief["learn"])
    lines.push_back(json::str(l, "topic") + "：" + json::str(l, "text"));
  section("现在该学什么", lines);
  lines.clear();
  for (const Json& d : brief["do_now"]) lines.push_back(d.get<std::string>());
  section("现在该做什么", lines);
  parts.push_back("\n> 来源为公开平台聚合，链接可点开核对；只做信息整理，不构成投资建议。");
  return text::join(parts, "\n");
}

// A missing setting, unparsable text and JSON that isn't an object all count as no cache, so a
// damaged value is simply replaced by the next build.
std::optional<Json> read_cache(const Store& store) {
  std::optional<Json> cached;
  try {
    cached = json::parse(json::str(store.get_settings(), "ai_intel_cache"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!cached || !cached->is_object()) return std::nullopt;
  return cached;
}

// The object to cache after a gathering; one that found nothing keeps the previous items,
// brief and time, so that an outage never replaces good news with none.
Json cache_object(const Store& store, const ModelFn& model) {
  Json gathered = collect();
  const Json& items = gathered["items"];
  if (items.empty()) {
    // With no earlier cache, the placeholder gets _ts 0, which peek_cached rejects at any age
    // limit, while stale_cached still returns it. A kept cache retains its old _ts, so a failed
    // gathering doesn't make it look fresh.
    Json kept = read_cache(store).value_or(Json{{"updated_at", ""},
                                                {"sources_ok", Json::array()},
                                                {"items", Json::array()},
                                                {"brief", Json::object()},
                                                {"_ts", 0}});
    kept["errors"] = gathered["errors"];
    return kept;
  }
  // The brief is built from all gathered items, before the list is cut for storage, so its hit
  // counts can exceed what the cached items would give.
  Json brief = build_brief(items, gathered["sources_ok"], gathered["errors"], model);
  Json cut = Json::array();
  for (size_t i = 0; i < items.size() && i < kCachedItems; ++i) cut.push_back(items[i]);
  return {{"updated_at", brief["updated_at"]},
          {"sources_ok", gathered["sources_ok"]},
          {"errors", gathered["errors"]},
          {"items", cut},
          {"brief", brief},
          {"_ts", static_cast<double>(clock().now())}};
}

void write_cache(Store& store, const Json& obj) {
  store.set_settings({{"ai_intel_cache", json::dump(obj)}});
}

// A local static gives the whole process one mutex, created on first use.
std::mutex& build_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// Calls the readers one after another and merges what they found. A source is listed in sources_ok
// only if it delivered at least one item.
Json collect() {
  Json items = Json::array(), errors = Json::array(), sources_ok = Json::array();
  struct Reader {
    const char* name;
    std::function<Read()> read;
  };
  // The order here carries through to the result: it settles which copy of a duplicate survives,
  // which item becomes a headline and which ones fall beyond the cache and prompt limits.
  const Reader readers[] = {
      {"Hacker News", hacker_news},
      {"arXiv cs.AI", arxiv},
      {"GitHub Trending", github_trending},
      {"36氪", [] { return chinese_feed("kr36", "/feed", "36氪"); }},
      {"机器之心", [] { return chinese_feed("jiqizhixin", "/rss", "机器之心"); }},
      {"量子位", [] { return chinese_feed("qbitai", "/feed", "量子位"); }},
  };
  for (const auto& reader : readers) {
    Read read = reader.read();
    if (!read.error.empty())
      errors.push_back(std::string(reader.name) + ": " + text::cut(read.error, 80));
    if (read.items.empty()) continue;
    sources_ok.push_back(reader.name);
    for (auto& it : read.items) items.push_back(std::move(it));
  }
  Json unique = Json::array();
  std::set<std::string> seen;
  for (auto& it : items) {
    // Removes duplicates across sources by link, or by title when an item has no link.
    std::string key = json::str(it, "url");
    if (key.empty()) key = json::str(it, "title");
    if (seen.insert(key).second) unique.push_back(std::move(it));
  }
  return {{"items", unique},
          {"errors", errors},
          {"sources_ok", sources_ok},
          {"collected_at", timefmt::now()}};
}

Json build_brief(const Json& items, const Json& sources_ok, const Json& errors,
                 const ModelFn& model) {
  std::vector<Json> projects, news;
  // Only items of type "项目" count as projects; papers and discussions go to the news list with the
  // rest.
  for (const Json& it : items) (json::str(it, "type") == "项目" ? projects : news).push_back(it);
  std::vector<Topic> found = topics(items);
  Json trends = Json::array(), learn = Json::array(), do_now = Json::array(),
       better = Json::array();
  // The first five topics give trends and learning advice, but only the first three give a task.
  // With seven topics found, two appear nowhere in the brief.
  for (size_t i = 0; i < found.size() && i < 5; ++i) {
    const TopicRule& r = *found[i].rule;
    trends.push_back("**" + std::string(r.name) + "**：" + std::string(r.why) + "（本周命中 " +
                     std::to_string(found[i].hits) + " 次）");
    learn.push_back({{"topic", r.name}, {"why", r.why}, {"text", r.learn}});
  }
  for (size_t i = 0; i < found.size() && i < 3; ++i) do_now.push_back(found[i].rule->do_now);
  // Without any topic, three standard tasks fill do_now, so the list is never empty.
  if (found.empty())
    for (const char* id : {"prompt", "rag", "agent"}) do_now.push_back(rule_of(id).do_now);
  for (const auto& [title, body] : AI_BETTER) better.push_back({{"title", title}, {"text", body}});

  Json brief = Json::object();
  brief["updated_at"] = timefmt::now();
  brief["sources_ok"] = sources_ok;
  brief["errors"] = errors;
  brief["headline_cn"] = headline(items, "国内");
  brief["headline_intl"] = headline(items, "国外");
  brief["trends"] = trends;
  brief["learn"] = learn;
  brief["do_now"] = do_now;
  brief["ai_better"] = better;
  // Must follow the assignments above, since rule_summary reads them from brief.
  brief["summary"] = rule_summary(brief, projects, news);
  if (model) {
    std::string prompt =
        "你是 AI 行业情报编辑。根据下列国内外最新条目，用中文写一份 400 字以内的 AI 情报速览：① 3 "
        "条最重要的进展（说清对普通人的影响）② "
        "值得现在上手的新项目/工具 ③ "
        "现在该学什么、该做什么。要具体、可执行，不要空话，不要编造链接。\n\n条目：";
    // Only the first 30 items reach the model. With 25 stories and 14 papers at the front, that
    // means all the stories and 5 papers.
    for (size_t i = 0; i < items.size() && i < 30; ++i)
      prompt += "\n- [" + json::str(items[i], "source") + "/" + json::str(items[i], "type") + "] " +
                json::str(items[i], "title") + " | " + json::str(items[i], "url");
    try {
      std::string reply = text::trim(model(prompt, 45));
      // A shorter reply or an exception leaves the rule summary in place; the caller isn't told
      // which of the two it got.
      if (text::length(reply) > 80) brief["summary"] = reply;
    } catch (const std::exception&) {
    }
  }
  return brief;
}

// With the default limit, a cache aged 3599 seconds is returned and one aged 3600 isn't. A missing
// or zero _ts counts as never built.
std::optional<Json> peek_cached(const Store& store, double max_age) {
  std::optional<Json> cached = read_cache(store);
  if (!cached) return std::nullopt;
  double age = static_cast<double>(clock().now()) - json::number(*cached, "_ts", 0);
  if (json::number(*cached, "_ts", 0) <= 0 || age >= max_age) return std::nullopt;
  return cached;
}

std::optional<Json> stale_cached(const Store& store) { return read_cache(store); }

bool build_async(Store& store, const ModelFn& model) {
  // Doesn't wait for a running build. The lock is held through gathering, the model call and the
  // write, and is released on every way out.
  std::unique_lock lock(build_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  try {
    write_cache(store, cache_object(store, model));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fennix::ai_intel
