/*
 * Builds the daily conclusion: up to three project suggestions, each with reasons, a plan and
 * sources, plus what changed since the stored result. Projects from the latest scan, the hot
 * topics and the stored cards go into one keyed list, are scored on a common scale and cut to the
 * best three. The build then reads the previous result from the given path, moves a leader that
 * keeps repeating out of first place, and adds trend turns, market gaps and first-party records.
 * The finished JSON goes into a process-wide cache and back to the same path, where the next build
 * compares against it. The Markdown rendering works from that JSON alone.
 */
#include "daily/daily.h"

#include <algorithm>
#include <mutex>

#include "analysis/insights.h"
#include "collect/hotspots.h"
#include "collect/outside_text.h"
#include "daily/first_party_brief.h"
#include "daily/gaps.h"
#include "daily/trends.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::daily {
namespace {

// A hot idea is taken up when its title contains at least one of these words as a substring; the
// project name and category are not searched.
const std::vector<std::string_view> MONEY_WORDS = {"赚钱", "副业", "创业", "电商", "卖家", "跨境",
                                                   "裁员", "招聘", "求职", "涨价", "成本", "客户",
                                                   "需求", "痛点", "生意", "获客", "利润", "变现"};

std::string or_else(std::string a, std::string_view b) { return a.empty() ? std::string(b) : a; }

// An address that is not a web link is stored as empty text, but the entry stays. The Markdown
// rendering later leaves such a source out because no link can be made from it.
Json source(std::string_view title, std::string_view url, std::string_view region) {
  return {{"title", title},
          {"url", collectors::is_web_link(url) ? text::trim(url) : ""},
          {"region", region}};
}

// Projects by key, in insertion order.
class Projects {
 public:
  // The pointer goes into the vector, so it is valid only until the next add(), which may
  // reallocate. Use it at once and don't keep it.
  Json* find(const std::string& key) {
    for (auto& [k, p] : list_)
      if (k == key) return &p;
    return nullptr;
  }
  // Does not look for an existing key; a caller that wants to merge or skip duplicates must call
  // find() first.
  void add(std::string key, Json project) {
    list_.emplace_back(std::move(key), std::move(project));
  }
  // Sorts copies, so the list itself keeps its insertion order. The sort is stable: projects with
  // equal scores stay in the order their sources were read. Fewer than n projects are returned as
  // they are, without padding.
  Json best(size_t n) const {
    std::vector<Json> out;
    for (const auto& [k, p] : list_) out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
      return json::number(a, "score") > json::number(b, "score");
    });
    if (out.size() > n) out.resize(n);
    return Json(out);
  }

 private:
  std::vector<std::pair<std::string, Json>> list_;
};

void from_latest_scan(Projects& projects, const Store& store) {
  // Starts as an empty array so that a failing store, or no scan at all, adds nothing and the
  // other two sources can still fill the result.
  Json candidates = Json::array();
  try {
    Json scan = store.latest_scan();
    if (scan.is_object())
      candidates = insights::new_candidates(store.signals_by_scan(json::str(scan, "id")));
  } catch (const std::exception&) {
  }
  // The limit counts candidates looked at, not projects added: one without a name still uses up
  // one of the three places.
  for (size_t i = 0; i < candidates.size() && i < 3; ++i) {
    const Json& c = candidates[i];
    std::string name = json::str(c, "name");
    if (name.empty()) continue;
    long long count = json::integer(c, "count"), paying = json::integer(c, "paying");
    std::string pain = json::str(c, "pain");
    Json p = Json::object();
    p["name"] = name;
    p["theme"] = json::str(c, "theme");
    p["persona"] = json::str(c, "persona");
    p["pricing"] = json::str(c, "pricing");
    const std::string persona = or_else(json::str(c, "persona"), "目标用户");
    const std::string pricing = or_else(json::str(c, "pricing"), "¥99–499 试卖");
    const std::string first = or_else(json::str(c, "first_step"), "私信 20 个目标用户");
    // A hot-list entry says what is talked about, not what someone needs.
    const bool trend = json::boolean(c, "hot_list");
    // Without a pain text the sentence ends after the counts. With one, it is introduced as a
    // hot-list clue or as a user's own words, so a headline is never presented as a quote.
    p["why"] =
        "最近扫描有 " + std::to_string(count) + " 条相关新信号（付费证据 " +
        std::to_string(paying) + " 条）" +
        (pain.empty() ? "" : (trend ? "，热榜线索：" : "，原话：") + text::shorten(pain, 80));
    p["first_step"] = json::str(c, "first_step");
    // The plan is this direction's own: its pain, its people, its price and its first step.
    p["solution"] = {
        "MVP：" + name + "，只解决" +
            (pain.empty() || trend ? "「" + json::str(c, "theme") + "」里最痛的一步"
                                   : "“" + text::shorten(pain, 40) + "”这一件事") +
            "，其它先不做。",
        "技术：一个人 + AI 编程工具即可，前端模板 + 一个数据库，先手动跑通再自动化。",
        "7 天：D1 找 5 个" + persona + "确认这一步；D2–D3 按第一步手工做通；D4 按 " + pricing +
            " 出报价页；D5–D6 私信 20 个" + persona + "；D7 数付款。",
        "定价：" + pricing,
        "先验证：" + first,
        "停手：7 天里 20 个" + persona + "中不到 3 个愿意按 " + pricing + " 付钱，就换方向。"};
    p["sources"] = Json::array({source(text::shorten(pain, 60), json::str(c, "url"), "intl")});
    // With 4 signals, 1 of them paying, this is 100 + 20 + 20 = 140. One paying signal weighs as
    // much as four more signals, and the base of 100 puts scan results above a new hot idea, which
    // reaches 70 at most.
    p["score"] = 100 + 5 * count + 20 * paying;
    p["source_type"] = "latest_scan";
    projects.add(name, std::move(p));
  }
}

void from_hot_ideas(Projects& projects, const Store& store, const Json& settings) {
  Json ideas = Json::array();
  try {
    // The assignment gives this variable its own value, which outlives the temporary brief.
    // Anything thrown while building the brief leaves the array empty.
    ideas = json::member(hotspots::build_hot_brief(store, settings), "ideas");
  } catch (const std::exception&) {
  }
  for (size_t i = 0; ideas.is_array() && i < ideas.size() && i < 6; ++i) {
    const Json& idea = ideas[i];
    std::string name = json::str(idea, "project"), title = json::str(idea, "title");
    if (name.empty() || name.find("把热点里的") != std::string::npos ||
        name.find("把热点知识") != std::string::npos)
      continue;
    // Checked before the merge below, so a title without a money word neither creates a project
    // nor raises the score of an existing one.
    if (std::none_of(MONEY_WORDS.begin(), MONEY_WORDS.end(),
                     [&](std::string_view w) { return title.find(w) != std::string::npos; }))
      continue;
    std::string region = or_else(json::str(idea, "region"), "intl");
    // The shortened name is the key, so hot ideas that agree in it become one project.
    std::string key = text::cut(name, 24);
    // A match strengthens the existing project rather than competing with it: it gains a source, a
    // remark and 10 points, while its own plan, price and persona stay. A scan project at 140
    // matched by two hot ideas ends at 160.
    if (Json* existing = projects.find(key)) {
      (*existing)["sources"].push_back(source(title, json::str(idea, "url"), region));
      (*existing)["score"] = json::number(*existing, "score") + 10;
      (*existing)["why"] =
          json::str(*existing, "why") + "；今日热点也有对应（" + text::shorten(title, 40) + "）";
      continue;
    }
    std::string pricing = json::str(idea, "pricing"), first = json::str(idea, "first");
    Json p = Json::object();
    p["name"] = name;
    p["theme"] = json::str(idea, "category");
    p["persona"] = json::str(idea, "who");
    p["pricing"] = pricing;
    const std::string hot_source = json::str(idea, "source");
    const std::string who = or_else(json::str(idea, "who"), "相关的人");
    const std::string form = or_else(json::str(idea, "form"), "工具/模板/代做");
    p["why"] = "今日热点：" + text::shorten(title, 60) + "（" + hot_source + "，" +
               (region == "cn" ? "国内" : "国外") + "）";
    p["first_step"] = first;
    // A hot topic is a trend clue: its plan checks first that the people it touches will pay.
    p["solution"] = {"MVP：以「" + form + "」的形式先做最窄一版，不要一上来做平台。",
                     "技术：现成模板 + 一个数据库 + AI 工具，先人工交付验证。",
                     "7 天：D1 在" + or_else(hot_source, "热点") + "的讨论里找 10 个" + who +
                         "；D2–D3 做 demo；D4 收费页；D5–D6 " +
                         or_else(first, "私信 20 个同类用户") + "；D7 复盘。",
                     "定价：" + or_else(pricing, "先 ¥99–499 试卖"),
                     "先验证：" + or_else(first, "私信 20 个同类用户，收 1 个预付"),
                     "停手：热点过了一周还没有 1 个" + who + "付钱，就换方向。"};
    p["sources"] = Json::array({source(title, json::str(idea, "url"), region)});
    // Ranges from 40 to 70: a domestic topic with related signals gets 40 + 20 + 10 = 70, a
    // foreign one without any gets 40.
    p["score"] =
        40 + (json::integer(idea, "related_signals") > 0 ? 20 : 0) + (region == "cn" ? 10 : 0);
    p["source_type"] = "hotspot";
    projects.add(key, std::move(p));
  }
}

// Looks at the first three listed cards. A card whose name is already a key is skipped, not
// merged, and still uses up its place.
void from_cards(Projects& projects, const Store& store) {
  Json cards = Json::array();
  try {
    cards = store.listed_cards();
  } catch (const std::exception&) {
  }
  for (size_t i = 0; i < cards.size() && i < 3; ++i) {
    const Json& card = cards[i];
    std::string name = json::str(card, "name_zh");
    if (name.empty() || projects.find(name)) continue;
    // The id prefix only chooses the wording of the reason; it has no effect on the score.
    bool live = json::str(card, "id").starts_with("live-");
    std::string price = json::str(json::member(card, "pricing"), "price_points");
    const Json& evidence = json::member(card, "evidence");
    // Just the first piece of evidence is used as the source. A card without evidence gets an
    // empty address, so it shows no link in the Markdown.
    std::string url = evidence.is_array() && !evidence.empty() ? json::str(evidence[0], "url") : "";
    Json p = Json::object();
    p["name"] = name;
    p["theme"] = json::str(card, "category");
    p["persona"] = json::str(card, "persona_zh");
    p["pricing"] = text::shorten(price, 120);
    p["why"] = live ? "今日实时信息生成的新机会（已结合今日新闻/联网搜索/扫描信号）。"
                    : "机会库里评分较高的方向，作为历史参考。";
    p["first_step"] =
        text::shorten(json::str(json::member(card, "validation_experiment"), "plan_48h"), 160);
    const Json& experiment = json::member(card, "validation_experiment");
    const std::string pass = json::str(experiment, "pass_threshold");
    // A stored card brings its own plan: its MVP, its 48-hour test and the bar it must pass.
    p["solution"] = {
        "MVP：" +
            text::shorten(
                or_else(json::str(card, "mvp_zh"), "先做最小可用版本，把最痛的一步自动化。"), 200),
        "技术：最熟的语言 + 一个数据库 + 现成前端模板。",
        "7 天：D1–D2 " +
            text::shorten(or_else(json::str(experiment, "plan_48h"),
                                  "找 20 个目标用户，收 1 个预付或 2 个明确意向"),
                          120) +
            "；D3–D6 先跑人工服务；D7 收到钱再写代码。",
        text::shorten("定价：" + or_else(price, "¥199–499/年"), 120),
        "先验证：48 小时找 20 个" + or_else(json::str(card, "persona_zh"), "目标用户") +
            "，收 1 个预付或 2 个明确意向。",
        "停手：" +
            (pass.empty() ? std::string("48 小时里没有 1 个预付、也没有 2 个明确意向")
                          : "达不到「" + text::shorten(pass, 60) + "」") +
            "，就不做。"};
    p["sources"] = Json::array({source(name, url, "intl")});
    // The card's own total decides its rank: a total of 45 gives 75, just above the best new hot
    // idea, while a missing total has to compete on the base of 30.
    p["score"] = 30 + json::number(card, "total");
    p["source_type"] = "opportunity";
    projects.add(name, std::move(p));
  }
}

// The trends of the stored cards; none when the store cannot be read.
std::vector<trends::Series> card_trends(const Store& store) {
  try {
    return trends::of_library(store).cards;
  } catch (const std::exception&) {
    // An empty list is also what gets stored as today's states, so the next day's build has
    // nothing to compare with and reports no card as newly rising.
    return {};
  }
}

// The cards that turned one-sided between markets today; none when the store cannot be used.
Json new_gaps(Store& store) {
  try {
    return gaps::newly_one_sided(store);
  } catch (const std::exception& e) {
    say(std::string("今日结论：市场空白没有更新（读写资料库失败）：") + e.what());
    // The failure is printed and the rest of the conclusion is still built; the empty list stays
    // in the cached result until the next real build.
    return Json::array();
  }
}

// The states of the day before today: a build earlier today passes on what it compared with.
Json states_before_today(const Json& previous, const std::string& today) {
  // Example: Tuesday's first build finds Monday's file, compares with its trend_states and saves
  // them as trend_base. A second build on Tuesday finds Tuesday's file and takes trend_base, so it
  // reports the same turns again instead of comparing Tuesday with itself.
  const Json& base =
      json::member(previous, json::str(previous, "date") == today ? "trend_base" : "trend_states");
  return base.is_object() ? base : Json::object();
}

// One result for the whole process, not keyed by store, settings or path: a caller that needs
// changed settings to show must force a build or clear the cache. The mutex guards both other
// fields. The build time is monotonic, so setting the system clock does not affect expiry.
struct Cache {
  std::mutex mutex;
  std::optional<Json> result;
  double built = 0;
};
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

// The order matters: scan projects must be in the list before hot ideas can merge into them, and
// cards come last because they give way to names already taken.
Json _collect_projects(const Store& store, const Json& settings) {
  Projects projects;
  from_latest_scan(projects, store);
  from_hot_ideas(projects, store, settings);
  from_cards(projects, store);
  return projects.best(3);
}

// Without a path there is no history: nothing is compared and nothing is written. The lock is not
// held while building, so two callers may build at the same time, and the later one to finish
// fills the cache.
Json build_daily(Store& store, const Json& settings, const std::optional<std::string>& path,
                 bool force) {
  Cache& c = cache();
  if (!force) {
    // Still held while the first-party cards are read below, so that call must not come back into
    // this cache: the mutex is not recursive.
    std::lock_guard lock(c.mutex);
    if (c.result && clock().monotonic() - c.built < kCacheSeconds) {
      // A lead or a prepayment counts the moment it is recorded, cache or not.
      Json kept = *c.result;
      kept["first_party"] = first_party_cards(store);
      return kept;
    }
  }
  Json projects = _collect_projects(store, settings);
  // Must be read before the new result is written to the same path. A missing file or content that
  // is not an object counts as no history.
  Json previous = path ? json::read_file(*path).value_or(Json()) : Json();
  if (!previous.is_object()) previous = Json();
  const Json& prev_projects = json::member(previous, "projects");
  std::string prev_top =
      prev_projects.is_array() && !prev_projects.empty() && prev_projects[0].is_object()
          ? json::str(prev_projects[0], "name")
          : "";
  std::string first = projects.empty() ? "" : json::str(projects[0], "name");
  // Goes up by one when the best project has the same name as the first one in the stored result,
  // otherwise restarts at 0. The stored first project is the one after any rotation.
  long long same_days =
      !prev_top.empty() && prev_top == first ? json::integer(previous, "same_days") + 1 : 0;

  std::string reflection;
  bool rotated = false;
  // Reached when the same project would lead for the third result in a row (0, 1, 2). With a
  // single project there is nothing to put in front of it.
  if (same_days >= 2 && projects.size() >= 2) {
    rotated = true;
    size_t n = projects.size();
    size_t shift = static_cast<size_t>(same_days) % n;
    // A shift of 0 would leave the order unchanged. With three projects A, B, C and a count of 2
    // the result is C, A, B; with two projects 2 % 2 is 0, so the shift becomes 1 and gives B, A.
    if (shift == 0) shift = 1;
    std::vector<Json> list(projects.begin(), projects.end());
    std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(shift), list.end());
    projects = Json(list);
    reflection = "连续 " + std::to_string(same_days) + " 天都是「" + prev_top +
                 "」，今天主动把它后移，优先看「" + json::str(projects[0], "name") +
                 "」；旧方向仍然有效，只是避免你每天看到同一批";
    // Reset only after the text above has used the count. If it were kept, the project now in
    // front would be moved back as soon as it led once by its own score.
    same_days = 0;
  } else if (!prev_top.empty()) {
    reflection = "对比上次（" + or_else(json::str(previous, "date"), "上次") +
                 "）：今天最值得做的是「" + or_else(first, "暂无") +
                 "」，已结合最新扫描和今日热点重新排序。";
  }

  std::string today = timefmt::today();
  Json before = states_before_today(previous, today);
  Json states = Json::object(), rising = Json::array();
  for (const trends::Series& card : card_trends(store)) {
    // These names are what the next day's build compares with the literal "rising" below, so the
    // two spellings must agree.
    states[card.id] = trends::name(card.state);
    // Rising now after another state the day before; a card new since then is not "turned".
    if (card.state == trends::State::rising && before.contains(card.id) &&
        json::str(before, card.id) != "rising")
      rising.push_back(card.name);
  }

  Json result = Json::object();
  result["ok"] = true;
  result["date"] = today;
  result["generated_at"] = timefmt::now("%Y-%m-%d %H:%M");
  result["projects"] = std::move(projects);
  result["reflection"] = reflection;
  result["same_days"] = same_days;
  result["rotated"] = rotated;
  result["new_rising"] = std::move(rising);
  result["trend_states"] = std::move(states);
  result["trend_base"] = std::move(before);
  result["new_gaps"] = new_gaps(store);
  result["first_party"] = first_party_cards(store);
  {
    // The lock covers only the copy into the cache and is released before the file is written. The
    // cache's age counts from the end of the build.
    std::lock_guard lock(c.mutex);
    c.result = result;
    c.built = clock().monotonic();
  }
  if (path) json::write_file(*path, result, 2);
  return result;
}

// Drops only the copy in memory. The stored file remains, so the next build still compares with it
// and continues its count.
void clear_cache() {
  std::lock_guard lock(cache().mutex);
  cache().result.reset();
}

std::string to_markdown(const Json& daily) {
  std::vector<std::string> lines = {"## 今日雷达结论（" + json::str(daily, "date") + " 自动分析）",
                                    ""};
  std::string reflection = json::str(daily, "reflection");
  if (!reflection.empty()) {
    lines.push_back("> " + reflection);
    // The blank line ends the quote; without it Markdown would draw a following plain paragraph
    // into it.
    lines.push_back("");
  }
  for (std::string& line : first_party_markdown(daily)) lines.push_back(std::move(line));
  std::vector<std::string> rising;
  for (const Json& name : json::member(daily, "new_rising"))
    if (name.is_string()) rising.push_back(name.get<std::string>());
  if (!rising.empty()) {
    lines.push_back("新上升：" + text::join(rising, "、"));
    lines.push_back("");
  }
  std::vector<std::string> gaps;
  for (const Json& card : json::member(daily, "new_gaps"))
    gaps.push_back("「" + json::str(card, "name") + "」" + json::str(card, "label"));
  if (!gaps.empty()) {
    lines.push_back("新的市场空白：" + text::join(gaps, "；"));
    lines.push_back("");
  }
  const Json& projects = json::member(daily, "projects");
  // The sections above are kept even when there are no projects; only the project list and the
  // closing note are replaced by this hint.
  if (!projects.is_array() || projects.empty()) {
    lines.push_back("暂时没有足够的新信息，到「今日」页刷新热点，或去「扫描」页扫一轮再看。");
    return text::join(lines, "\n");
  }
  int n = 0;
  for (const Json& p : projects) {
    lines.push_back("### " + std::to_string(++n) + ". " + json::str(p, "name"));
    lines.push_back("- 为什么是它：" + json::str(p, "why"));
    // The JSON keeps an empty field empty; the default wording here and in the next lines exists
    // only in the Markdown.
    lines.push_back("- 适合谁：" + or_else(json::str(p, "persona"), "被这个问题困住的人"));
    lines.push_back("- 定价参考：" + or_else(json::str(p, "pricing"), "先 ¥99–499 试卖"));
    lines.push_back("- 第一步：" +
                    or_else(json::str(p, "first_step"), "私信 20 个目标用户，先卖人工服务"));
    lines.push_back("- 落地方案：");
    const Json& solution = json::member(p, "solution");
    // The plans built above have six steps, so the limit of seven cuts none of them. An entry that
    // is not text becomes an empty bullet.
    for (size_t i = 0; solution.is_array() && i < solution.size() && i < 7; ++i)
      lines.push_back("  - " + (solution[i].is_string() ? solution[i].get<std::string>() : ""));
    std::vector<std::string> links;
    for (const Json& s : json::member(p, "sources")) {
      // Counts finished links, not sources: if the first of five sources has no usable address,
      // the second to fourth are shown.
      if (links.size() >= 3) break;
      std::string link =
          collectors::markdown_link(text::shorten(json::str(s, "title"), 40), json::str(s, "url"));
      if (!link.empty()) links.push_back(link);
    }
    if (!links.empty()) lines.push_back("- 来源：" + text::join(links, " · "));
    lines.push_back("");
  }
  lines.push_back("");
  lines.push_back("> 以上结论由最新扫描 + 今日热点 + 内置方案生成；点开来源链接可核对。");
  return text::join(lines, "\n");
}

}  // namespace fennix::daily
