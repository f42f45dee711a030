/*
 * Answers keyword and card requests from cached views of the library. A query is trimmed and cut,
 * then handed to matching_signals() for the check and the mini card, or lower-cased and looked for
 * in cards, site files and fixed pages for the search. Results come back as shared pointers to
 * constant data, which the routes copy from but can't change. The trends page puts rows built from
 * the library summary into a template of the site folder.
 */
#include "site/public_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "analysis/labels.h"
#include "api/handler.h"
#include "app/fennix_app.h"
#include "report/fields.h"
#include "site/page_template.h"
#include "site/public_cards.h"
#include "site/public_library.h"
#include "site/request_window.h"
#include "site/site_files.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/versioned_cache.h"
#include "version.h"

namespace fennix::site {
namespace {

constexpr size_t kQueryChars = 40;
// The limits count different things: kPublicCardsListed is the length of the public list,
// kSearchCards is how many cards a search looks through, and kSearchAnswers is how many hits it
// returns.
constexpr size_t kPublicCardsListed = 12;
constexpr size_t kSearchCards = 80;
constexpr size_t kSearchAnswers = 20;

struct FixedPage {
  std::string_view path, title, desc;
};
constexpr std::array<FixedPage, 14> kSearchPages{{
    {"/fennix", "今日雷达", "每天 5 张真实机会卡"},
    {"/check", "机会体检", "任意关键词生成迷你机会卡"},
    {"/fit", "适合我", "3 题匹配适合你的方向"},
    {"/brief", "每日简报", "只推送你关注的关键词"},
    {"/tools", "免费工具", "评分/改写/定价/话术"},
    {"/trends", "趋势榜", "最近仍被反复抱怨的方向"},
    {"/problems", "行业问题库", "按行业整理的具体问题"},
    {"/sample", "示例机会卡", "看一张完整卡"},
    {"/compare", "四种方式对比", "手动调研/资讯/AI/Tolvane"},
    {"/vs", "竞品对比", "与常见找需求工具对比"},
    {"/method", "数据与方法", "来源/评分/局限"},
    {"/log", "公开验证日志", "别人的 48 小时记录"},
    {"/roadmap", "路线图", "投票决定下一功能"},
    {"/security", "安全与数据", "数据怎么存/怎么删"},
}};

Json strings(std::initializer_list<std::string_view> texts) {
  Json out = Json::array();
  for (std::string_view t : texts) out.push_back(std::string(t));
  return out;
}

// Trimming comes before cutting, so leading spaces do not use up the 40 characters. The result may
// be empty, and each route decides what that means.
std::string query_text(const api::Handler& h) {
  return text::cut(text::trim(h.query("q")), kQueryChars);
}

// Builds a card from the first matching signal, or a general template when nothing matched;
// `grounded` tells the page which of the two it got. `hits` is the number of all matches, so the
// note may say 37 while `items` holds just the few that are shown.
Json mini_card(const std::string& q, const Json& items, size_t hits) {
  Json card = Json::object();
  if (!items.empty()) {
    std::string persona = json::str(items[0], "persona");
    card["title"] = q + "：相关真实抱怨与验证方向";
    card["persona"] = persona.empty() ? "正在被这个问题困扰的人" : persona;
    card["pain"] = json::str(items[0], "quote");
    card["pricing_hint"] = "先从 199–499 元/月或一次 99–199 元代做开始试价，不要先做订阅。";
    card["steps"] =
        strings({"把上面 3 条原话对应的原帖看完，记下他们现在怎么处理、每月花多少时间。",
                 "找 5 个同类用户，用一句话问：如果有个工具能省掉这一步，你愿意付多少？",
                 "手工代做 2–3 单并收费；收不到钱就换方向，别先写代码。"});
    card["note"] =
        fmt::format("基于库内 {} 条公开信号的模板化生成，非 AI 结论；请逐条核对原帖。", hits);
    card["grounded"] = true;
    return card;
  }
  card["title"] = q + "：一个待验证的方向";
  card["persona"] = "与「" + q + "」相关、正在被重复流程困扰的人";
  card["pain"] =
      "还没有检索到足够公开抱怨；先用「" + q + "」相关关键词在 Reddit / V2EX / 小红书搜一轮。";
  card["pricing_hint"] = "先别定价；先确认有人愿意为省时间/省钱付钱。";
  card["steps"] =
      Json::array({"在 Reddit / V2EX / 小红书 / 知乎各搜一次「" + q + "」，截图保存 3 条抱怨。",
                   "找 3 个相关从业者聊 10 分钟，问他们最烦的一步。",
                   "把最烦的一步手工代做一次，报价 99–299 元；有人买再做。"});
  card["note"] = "库内暂未匹配到足够信号，以上是基于通用验证方法的模板，不是事实结论。";
  card["grounded"] = false;
  return card;
}

struct SearchHit {
  std::string type, title, desc, url;
};

// Lower-cases the texts but not the needle: the caller must pass it lower-cased already, or a
// needle with capitals is never found.
bool any_contains(std::initializer_list<std::string> texts, const std::string& needle) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
    return text::lower(t).find(needle) != std::string::npos;
  });
}

// Looks through the first 80 public cards, which are sorted by highest total, so a match further
// down the list is not reported. The comparison uses the texts of public_card_item(), already cut
// to their public lengths; words beyond the cut are not found.
void search_cards(const Store& store, const std::string& needle, std::vector<SearchHit>& out) {
  const Json& cards = radar_cards(store)->shown;
  for (size_t i = 0; i < cards.size() && i < kSearchCards; ++i) {
    Json item = public_card_item(cards[i]);
    std::string name = json::str(item, "name"), one = json::str(item, "one_liner");
    if (any_contains({name, one, json::str(item, "persona"), json::str(item, "pain")}, needle))
      out.push_back({"机会卡", name, text::cut(one, 120), "/card/" + json::str(item, "id")});
  }
}

void search_site_files(const FennixApp& app, const std::string& needle,
                       std::vector<SearchHit>& out) {
  for (const Article& a : read_articles(app))
    if (any_contains({a.title, a.description}, needle))
      out.push_back({"行业拆解", a.title, text::cut(a.description, 120), "/stories/" + a.slug});
  // A missing problem list just leaves this group out; articles and fixed pages are still
  // searched.
  if (auto items = problem_items(app)) {
    for (const Json& item : *items) {
      std::string title = json::str(item, "title"), desc = json::str(item, "desc");
      if (any_contains({title, desc, json::str(item, "industry"), json::str(item, "pain")}, needle))
        out.push_back(
            {"问题库", title, text::cut(desc, 120), "/problems/" + json::str(item, "slug")});
    }
  }
  // The path is searched as well as the title and description, so typing "roadmap" finds
  // "/roadmap" although its title is Chinese.
  for (const FixedPage& p : kSearchPages)
    if (any_contains({std::string(p.title), std::string(p.desc), std::string(p.path)}, needle))
      out.push_back({"页面", std::string(p.title), std::string(p.desc), std::string(p.path)});
}

}  // namespace

void route_public_check(api::Handler& h, RequestWindow& window) {
  std::string q = query_text(h);
  if (q.empty()) {
    h._json({{"ok", false}, {"error", "请输入关键词"}});
    return;
  }
  // The window is asked after the empty check, so a request without a keyword is answered without
  // reaching the limiter.
  if (!window.admit()) {
    h._json({{"ok", false}, {"error", "请求太频繁，请一分钟后再试"}});
    return;
  }
  try {
    // The shared pointer keeps the result alive while the answer is built, even if the cache drops
    // the entry meanwhile.
    const std::shared_ptr<const Matches> hits = matching_signals(*h.app().store, q);
    Json out = {{"ok", true}, {"q", q}, {"count", hits->count}, {"items", hits->items}};
    out["directions"] =
        strings({"先找 3 个正在被这件事困扰的人，问清楚他们现在怎么处理、每月花多少时间。",
                 "把流程手工跑一遍（人工代做 3 单），记录耗时、错误和客户愿意付的价格。",
                 "拿 1 个预付或 2 个明确意向后，再决定要不要做工具。"});
    h._json(out);
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_public_generate(api::Handler& h) {
  std::string q = query_text(h);
  const std::shared_ptr<const Matches> hits = matching_signals(*h.app().store, q);
  Json out = {{"ok", true}, {"q", q}, {"count", hits->count}, {"items", hits->items}};
  out["dirs"] = strings({"先找 3 个正在被这件事困扰的人，问清楚现在怎么处理、每月花多少时间。",
                         "手工代做 3 单，记录耗时、错误和客户愿意付的价格。",
                         "拿 1 个预付或 2 个明确意向后，再决定要不要做工具。"});
  // The card is made from the same matches as `items` and `count`, so its quote and the number in
  // its note agree with the rest of the answer.
  out["card"] = mini_card(q, hits->items, hits->count);
  h._json(out);
}

void route_public_opportunities(api::Handler& h) {
  // Keeps the finished JSON text, not the cards, so a repeated request for the same library
  // version neither converts nor serialises anything. The key holds the store's path and version;
  // a changed library therefore gets a new entry and nothing has to be cleared.
  static VersionedCache<std::string> kept(4);
  const Store& store = *h.app().store;
  const std::shared_ptr<const std::string> answer =
      kept.get(library_key(store, "opportunities"), [&] {
        const Json& cards = radar_cards(store)->shown;
        Json items = Json::array();
        for (size_t i = 0; i < cards.size() && i < kPublicCardsListed; ++i)
          items.push_back(public_card_item(cards[i]));
        return json::dump(Json{{"ok", true}, {"items", items}});
      });
  h._send(200, *answer);
}

void route_public_status(api::Handler& h) {
  try {
    const Store& store = *h.app().store;
    const std::shared_ptr<const LibrarySummary> library = library_summary(store);
    const std::shared_ptr<const RadarCards> radar = radar_cards(store);
    // The status counts every listed card, including unnamed or unscored ones that the public list
    // leaves out, so this number can be larger than what visitors can browse.
    const Json& cards = radar->listed;
    Json latest = store.latest_scan();
    Json out = {{"ok", true}, {"version", VERSION}, {"signals", library->signals}};
    out["opportunities"] = cards.size();
    out["sources"] = library->platforms;
    out["last_scan"] = json::str(latest, "started_at");
    // The date is that of the first listed card, in the order the store gives them, and is empty
    // when there are none.
    out["data_date"] = cards.empty() ? "" : json::str(cards[0], "date");
    h._json(out);
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_public_search(api::Handler& h) {
  std::string q = query_text(h);
  if (q.empty()) {
    h._json({{"ok", false}, {"error", "请输入关键词"}});
    return;
  }
  std::string needle = text::lower(q);
  std::vector<SearchHit> hits;
  // The order of these two calls is the order of the answer: cards, then articles, problems and
  // fixed pages. With more than 20 hits, the later groups are the ones cut off.
  search_cards(*h.app().store, needle, hits);
  search_site_files(h.app(), needle, hits);
  std::set<std::string> seen;
  Json items = Json::array();
  size_t count = 0;
  for (const SearchHit& hit : hits) {
    // Two hits with the same address count once and the earlier one wins. Counting goes on after
    // the answer is full: 33 distinct hits give a count of 33 and 20 items.
    if (!seen.insert(hit.url).second) continue;
    ++count;
    if (items.size() < kSearchAnswers)
      items.push_back(
          {{"type", hit.type}, {"title", hit.title}, {"desc", hit.desc}, {"url", hit.url}});
  }
  h._json({{"ok", true}, {"q", q}, {"items", items}, {"count", count}});
}

// The template is read before any library work, so a missing file gives a 404 at once. Errors from
// the summary or from filling the page become a 500 that carries the reason.
void serve_trends(api::Handler& h) {
  auto page = read_site_text(h.app(), "trends.html");
  if (!page) {
    h._error("页面不存在", 404);
    return;
  }
  try {
    const std::shared_ptr<const LibrarySummary> library = library_summary(*h.app().store);
    const std::vector<TrendRow>& rows = library->trends;
    std::string html;
    for (size_t i = 0; i < rows.size(); ++i) {
      const TrendRow& r = rows[i];
      // The bar is relative to the first row, which has the highest score because the rows arrive
      // sorted. With a top score of 50, a score of 25 gives 50%, while 1 would give 2% and is
      // raised to 4% so that the bar stays visible. With no rows the loop does not run, so rows[0]
      // is not touched.
      int width = std::max(4, static_cast<int>(r.score / rows[0].score * 100));
      std::string label(r.label);
      // The label is needed in two forms: HTML-escaped as cell text, and URL-encoded first and
      // then escaped inside the link's attribute.
      html += fmt::format(
          "<tr><td class=\"tr-num\">{:02}</td><td><b>{}</b></td><td class=\"tr-num\">{}</td>"
          "<td><div class=\"tr-bar\"><i style=\"width:{}%\"></i></div></td>"
          "<td class=\"tr-num\">{:.1f}</td><td><a href=\"/check?q={}\" "
          "style=\"color:#39424f\">体检</a></td></tr>",
          i + 1, esc(label), r.hits, width, r.score, esc(text::url_encode(label)));
    }
    if (rows.empty()) html = "<tr><td colspan=\"6\">暂无数据，先运行一次扫描。</td></tr>";
    // fill() inserts values as they are, so `html` has to be complete, escaped markup by this
    // point.
    send_live_page(h, fill(*page, {{"ROWS", html},
                                   {"UPDATED", timefmt::now("%Y-%m-%d %H:%M")},
                                   {"TOTAL", std::to_string(library->signals)}}));
  } catch (const std::exception& e) {
    h._error(std::string("趋势页生成失败：") + e.what(), 500);
  }
}

}  // namespace fennix::site
