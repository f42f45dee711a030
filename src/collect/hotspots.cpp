/*
 * Gathers hot items from Chinese and foreign readers, keeps those with a business angle and fills
 * idea templates by keyword. Each reader returns a Read with items or one error; gather filters
 * them, tops up thin lists by web search and has finish rank and de-duplicate each region. collect
 * puts the cache in front of gather. build_ideas turns the resulting JSON into ideas, and
 * build_hot_brief adds how many stored signals share words with each idea. Word tables match by
 * substring and in row order, so moving a row can change results.
 */
#include "collect/hotspots.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>

#include "analysis/interests.h"
#include "collect/feed.h"
#include "collect/outside_text.h"
#include "collect/websearch.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/endpoints.h"
#include "util/http_client.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::hotspots {
namespace {

using Words = std::vector<std::string_view>;
using collectors::clean_outside;

// A row of the two rule tables: a text that contains one of `words` gets `tpl`. Matching runs on
// lower-cased text, so a Latin word with a capital here would never match.
struct Category {
  IdeaTemplate tpl;
  Words words;
};

// The first row with a hit wins. "开源" stands in the first row and in the last: a title with no
// other table word, such as "开源项目", gets "AI 工具", not "出海 / 独立开发".
const std::array<Category, 8> CATEGORIES = {{
    {{"AI 工具", "给「{who}」做 AI 自动化小工具", "被重复劳动困住的小团队/个人",
      "按月订阅 ¥49–199/月，或按次 ¥9.9–49", "网页工具 / 浏览器插件",
      "找 20 个正在手工做这件事的人，收费代做 3 单，再产品化"},
     {"ai", "chatgpt", "claude", "deepseek", "openai", "gpt", "模型", "智能体", "agent", "llm",
      "开源", "推理", "生成", "芯片"}},
    {{"内容 / 自媒体", "给内容创作者做「选题/剪辑/分发」提效包", "日更但没团队的个人创作者",
      "¥99–299/月 或 单次 ¥199 起", "模板 + 小工具 + 代运营",
      "免费帮 5 个博主做一条爆款拆解，收 1 个付费陪跑"},
     {"视频", "直播", "短剧", "内容", "博主", "创作", "素材", "剪辑", "播客", "游戏", "动画",
      "影视", "综艺", "明星", "剧"}},
    {{"电商 / 跨境", "给卖家做「上架/客服/库存」自动化服务", "1–5 人小卖家", "按店铺 ¥199–999/月",
      "SaaS + 代配置", "在卖家群免费诊断 10 家店，收 1 家做付费试点"},
     {"电商", "卖家", "亚马逊", "shopify", "跨境", "listing", "库存", "订单", "退货"}},
    {{"效率 / 办公", "把某个高频办公动作做成「一键完成」小工具", "每天被表格/邮件/汇报折磨的职场人",
      "¥29–99/月 或 买断 ¥199", "网页工具 / 插件 / 模板包",
      "做一个最窄场景的 demo，找 30 个同事/群友试用"},
     {"办公", "效率", "表格", "excel", "会议", "文档", "邮件", "审批", "流程"}},
    {{"教育 / 求职", "把热点知识做成「陪练/批改/规划」服务", "备考/求职/转行的人",
      "单次 ¥99–499，或 训练营 ¥999–2999", "社群 + AI 批改 + 1v1",
      "开 1 个 9.9 元体验营，收 10 人验证交付流程"},
     {"教育", "学生", "考公", "考研", "求职", "面试", "简历", "培训", "课程"}},
    {{"财务 / 经营", "给小微老板做「记账/对账/开票」代运营", "没有专职财务的小微企业",
      "¥299–999/月/户", "代运营 + 模板 + 工具",
      "找 5 个熟识的小老板，免费整理一个月账，收 1 个续费"},
     {"财务", "发票", "报税", "记账", "对账", "工资", "成本", "收款"}},
    {{"本地 / 生活", "帮本地商家做「获客/评价/复购」小方案", "没有运营的街边店/工作室",
      "¥999–2999/月 或 按效果", "代运营 + 简单工具", "选 3 家店免费做 7 天试点，用到店数据谈付费"},
     {"本地", "餐饮", "门店", "旅游", "酒店", "家政", "宠物", "健身", "医美"}},
    {{"出海 / 独立开发", "把热点需求做成面向海外的小 SaaS / 插件", "海外中小团队/专业人士",
      "US$9–49/月", "海外独立站 + Stripe", "做 landing page + 20 个海外用户访谈，预售 10 单再开发"},
     {"海外", "出海", "独立开发", "saas", "订阅", "工具", "开源", "api"}},
}};

// Returned by _classify when no row matches. Its category text doubles as the no-match mark:
// _business_ok and idea_of compare against the same literal, so a rename must reach all three
// places.
constexpr IdeaTemplate kGeneral{"通用服务",
                                "把热点里的「新需求」做成代办/咨询/小工具",
                                "被这个热点直接影响的人",
                                "先 ¥99–499 试卖",
                                "服务 + 轻工具",
                                "私信 20 个相关的人，先卖人工服务验证需求"};

// A second, finer pass over the title in idea_of; a hit replaces product, buyer, pricing, form and
// first step. The category is left empty because the idea takes it from CATEGORIES. Order decides
// again: "漏洞" and "安全" stand in the second and the sixth row, and the second wins.
const std::array<Category, 11> SUB_INTENTS = {{
    {{"", "做「成本对比 + 替代方案 + 迁移」小服务", "被涨价/订阅成本压住的小团队和个人",
      "诊断 ¥99/次，迁移服务 ¥499–1999/次", "对比表 + 迁移脚本 + 1 对 1 咨询",
      "先帮 5 个人算清账，收 1 个迁移服务"},
     {"涨价", "成本", "订阅", "太贵", "收费", "价格", "price", "expensive"}},
    {{"", "做「账号风控 / 防薅 / 合规检查」小工具",
      "做 AI/订阅服务、被批量注册和薅羊毛困扰的小团队", "按次检测 ¥99–299，或月付 ¥199–599",
      "检测脚本 + 规则库 + 人工复核", "找 3 个被薅过的团队，免费查 1 次，收 1 个付费"},
     {"漏洞", "诈骗", "薅", "风控", "封号", "限额", "安全", "合规", "验证码", "滥用"}},
    {{"", "做「求职/招聘提效」陪跑服务", "被裁员影响的人、急招人的小公司",
      "简历/面试 ¥199–499/次，招聘代招 ¥999/岗起", "AI 简历 + 模拟面试 + 内推",
      "免费改 5 份简历，收 1 个付费陪跑"},
     {"裁员", "招聘", "求职", "面试", "岗位", "layoff", "hiring"}},
    {{"", "做「选题 + 剪辑 + 多平台分发」工作流服务", "日更但没团队的个人创作者",
      "单条 ¥99–299，或月付 ¥299–899", "模板 + 代剪 + 分发清单",
      "免费帮 3 个创作者做 1 条，收 1 个月订阅"},
     {"视频", "剪辑", "直播", "短剧", "创作", "内容", "播客", "动画"}},
    {{"", "做「合规解读 + 模板 + 检查清单」服务", "被新规影响的中小团队/内容创作者",
      "解读 ¥199/次，合规包 ¥999–2999", "报告 + 模板 + 1 次答疑", "先卖 3 份解读报告验证需求"},
     {"监管", "法案", "政策", "版权", "处罚", "法规"}},
    {{"", "做「AI/软件安全与隐私检查」服务", "用 AI 工具处理客户数据的小团队",
      "检查 ¥199–599/次，或月付 ¥299–999", "检查清单 + 自动扫描 + 人工复核",
      "找 3 个团队免费查 1 次，收 1 个付费"},
     {"专利", "暗门", "漏洞", "安全", "隐私", "泄露"}},
    {{"", "做「房产 AI 工具落地 + 经纪人培训」服务", "不会用 AI 的房产经纪人和中小中介",
      "培训 ¥299–999/次，代运营 ¥999/月起", "模板 + 培训 + 代做",
      "免费给 5 个经纪人做 1 条房源内容，收 1 个培训"},
     {"房产", "地产", "经纪人", "realtor", "real estate"}},
    {{"", "做「健康硬件/可穿戴」评测与竞品情报", "健康硬件卖家、测评博主、关注睡眠/健康的用户",
      "单篇评测 ¥299–999，或月付 ¥299", "评测 + 对比表 + 购买建议",
      "先做 3 款对比发到社区，收集 20 个咨询再收钱"},
     {"健康", "医疗", "可穿戴", "戒指", "oura", "ultrahuman", "睡眠"}},
    {{"", "做「出行/自动驾驶行业情报 + 落地咨询」", "出行行业从业者、汽车/自动驾驶相关小团队",
      "月报 ¥99–299，咨询 ¥999/次起", "周报 + 关键事件提醒 + 咨询",
      "免费发 2 期给 20 个从业者，收 5 个订阅"},
     {"出行", "uber", "robotaxi", "自动驾驶", "网约车", "汽车", "tesla"}},
    {{"", "做「行业情报 + 竞品监控」小报", "需要跟踪同行/甲方的销售、咨询、投资从业者",
      "月付 ¥99–299，或年付 ¥999", "每周简报 + 关键变动提醒",
      "免费发 2 期给 20 个目标用户，收 5 个订阅"},
     {"融资", "收购", "上市", "财报", "股价", "市值", "ipo", "acquisition"}},
    {{"", "做「新工具上手 / 场景落地 / 迁移」服务", "想用但不会用、没时间研究的小团队",
      "上手陪跑 ¥299–999/次，或月付 ¥199–499", "教程 + 模板 + 远程协助",
      "选 5 个目标用户，免费做 1 次上手，收 3 个付费"},
     {"发布", "推出", "上线", "模型", "芯片", "工具", "agent", "开源", "更新"}},
}};

// One of these lets an item through _business_ok unless an EXCLUDE_WORDS entry is there too. "上市"
// and "手机" stand in both lists, and since exclusion is tested first they pass only with a
// STRONG_MONEY word beside them.
const Words BUSINESS_WORDS = {
    "ai",   "创业", "副业", "赚钱", "电商", "卖家", "跨境", "裁员", "招聘", "求职", "涨价",
    "降本", "政策", "新规", "行业", "公司", "产品", "融资", "上市", "消费", "工资", "退税",
    "发票", "对账", "效率", "工具", "生意", "门店", "获客", "营销", "客户", "老板", "工厂",
    "外贸", "出海", "模型", "芯片", "手机", "汽车", "房价", "教育", "医疗", "养老", "旅游"};
const Words EXCLUDE_WORDS = {"游戏", "综艺",     "明星", "电影", "动漫", "演唱会", "赛事", "电视剧",
                             "剧集", "生化危机", "主播", "网红", "颜值", "八卦",   "剧情", "动画",
                             "新番", "角色",     "抽卡", "发布", "开售", "上市",   "国补", "降价",
                             "新品", "镜头",     "相机", "耳机", "手机", "破五千", "影像", "评测"};
const Words STRONG_MONEY = {"赚钱", "创业", "副业", "电商", "卖家", "跨境", "裁员", "招聘",
                            "求职", "涨价", "降本", "政策", "新规", "融资", "获客", "营销",
                            "老板", "工厂", "外贸", "出海", "工资", "退税", "发票", "对账",
                            "成本", "利润", "生意", "客户", "需求", "痛点"};
const Words HN_WORDS = {"startup", "business", "founder", "revenue", "customer",
                        "pricing", "hire",     "layoff",  "market",  "saas",
                        "launch",  "show hn",  "ask hn",  "tool",    "app"};
const Words CN_SUPPLEMENT_QUERIES = {"今天 创业 赚钱 商业 机会", "AI 副业 赚钱 项目 2026",
                                     "公司 裁员 涨价 行业 机会", "电商 卖家 痛点 需求"};
const Words CN_SUPPLEMENT_WORDS = {"赚钱", "副业", "创业", "项目", "生意", "电商", "公司",
                                   "行业", "裁员", "涨价", "融资", "客户", "成本", "利润"};
const Words CN_SUPPLEMENT_NOISE = {"黄历", "日历", "工具集", "导航", "千问"};
// Without one of these a "通用服务" item is no idea at all (matched case-sensitively).
const Words IDEA_WORDS = {"赚钱", "副业", "创业", "电商", "卖家", "跨境", "裁员",
                          "招聘", "涨价", "成本", "客户", "需求", "痛点", "生意",
                          "获客", "利润", "变现", "工具", "AI"};

constexpr int kCnBelow = 8;
constexpr int kIntlBelow = 5;
constexpr size_t kListSize = 10;
// Two titles with the same first 40 characters count as one item. distinct and finish must use the
// same key, or the count that decides on a web search would disagree with the final list.
constexpr size_t kTitleKey = 40;
constexpr size_t kSummaryChars = 160;
constexpr double kTimeout = 12;

bool any_in(std::string_view hay, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

const http::Headers& headers() {
  static const http::Headers h{
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0 Safari/537.36"},
      {"Accept", "application/json,text/xml,text/html,*/*"}};
  return h;
}

// Either an error with no items, or an empty error with what was read. An answer that yields no
// items still counts as answered, which is enough for collect to cache the gathering.
struct Read {
  std::vector<HotItem> items;
  std::string error;  // empty when the reader got an answer
};

http::Response fetch(const std::string& url) { return http::get(url, headers(), kTimeout); }

// Every object with a non-empty text `word`, depth first, an object before its members.
void board_words(const Json& node, std::vector<std::pair<std::string, std::string>>& out) {
  if (node.is_object()) {
    const Json& word = json::member(node, "word");
    if (word.is_string() && !word.get<std::string>().empty()) {
      std::string url = json::str(node, "url");
      if (url.empty()) url = json::str(node, "rawUrl");
      out.emplace_back(word.get<std::string>(), url);
    }
    // Goes on into the members even after taking this object's own word, so entries nested under
    // it are found too.
    for (const auto& [key, value] : node.items()) board_words(value, out);
  } else if (node.is_array()) {
    for (const Json& value : node) board_words(value, out);
  }
}

Read baidu_board(std::string_view tab, size_t limit) {
  http::Response r =
      fetch(endpoints::url("baidu_top", "/api/board?platform=wise&tab=") + std::string(tab));
  if (!r.ok()) return {{}, "百度热搜 失败: " + r.error};
  Json body = r.json();
  if (body.is_null()) return {{}, "百度热搜 失败: 返回的不是 JSON"};
  std::vector<std::pair<std::string, std::string>> pairs;
  board_words(body, pairs);
  Read read;
  std::set<std::string> seen;
  // The limit counts kept titles, so short or repeated words do not use it up. A title enters
  // `seen` only after it has passed the length test.
  for (const auto& [word, url] : pairs) {
    if (read.items.size() >= limit) break;
    std::string title = clean_outside(word);
    if (title.empty() || text::length(title) < 4 || !seen.insert(title).second) continue;
    std::string link = collectors::is_web_link(url)
                           ? text::trim(url)
                           : endpoints::url("baidu", "/s?wd=") + text::url_encode(title);
    read.items.push_back({title, link, "百度热搜", "cn", 0, ""});
  }
  return read;
}

Read hn_front_page(size_t limit) {
  http::Response r = fetch(endpoints::url("hn_api", "/api/v1/search?tags=front_page&hitsPerPage=") +
                           std::to_string(limit));
  if (!r.ok()) return {{}, "Hacker News 失败: " + r.error};
  Json body = r.json();
  // A failed request is caught above; this catches an answer of another shape, which would
  // otherwise pass as an empty front page.
  const Json& hits = json::member(body, "hits");
  if (!hits.is_array()) return {{}, "Hacker News 失败: 返回的不是搜索结果"};
  Read read;
  for (const Json& hit : hits) {
    std::string title = clean_outside(json::str(hit, "title"));
    if (title.empty()) title = clean_outside(json::str(hit, "story_title"));
    if (title.empty()) continue;
    std::string url = json::str(hit, "url");
    if (!collectors::is_web_link(url))
      url = endpoints::url("hn_site", "/item?id=") + json::str(hit, "objectID");
    read.items.push_back({title, url, "Hacker News", "intl", json::integer(hit, "points", 0),
                          text::cut(clean_outside(json::str(hit, "story_text")), kSummaryChars)});
  }
  return read;
}

// The text between <tag> and </tag>, without a CDATA wrapper.
std::string between(std::string_view block, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t a = block.find(open);
  if (a == std::string_view::npos) return "";
  a += open.size();
  size_t b = block.find(close, a);
  if (b == std::string_view::npos) return "";
  std::string inner = text::trim(block.substr(a, b - a));
  // 9 is the length of the opening marker and 12 that of both markers. "<![CDATA[abc]]>" has 15
  // characters, so 3 are taken from position 9: "abc".
  if (inner.starts_with("<![CDATA[") && inner.ends_with("]]>"))
    inner = inner.substr(9, inner.size() - 12);
  return inner;
}

// A feed that is not well-formed XML still gives its <item> titles and links.
std::vector<collectors::FeedEntry> scan_items(std::string_view body) {
  std::vector<collectors::FeedEntry> out;
  size_t pos = 0;
  while ((pos = body.find("<item>", pos)) != std::string_view::npos) {
    size_t end = body.find("</item>", pos);
    if (end == std::string_view::npos) break;
    std::string_view block = body.substr(pos + 6, end - pos - 6);
    out.push_back({between(block, "title"), "", between(block, "link"), ""});
    pos = end + 7;
  }
  return out;
}

// Reads one feed with the XML parser and, if that fails, with scan_items. A body that yields
// nothing either way gives an empty list without an error, since the request itself was answered.
Read feed(std::string_view service, std::string_view path, std::string_view label,
          std::string_view region, size_t limit) {
  std::string address = endpoints::url(service, path);
  http::Response r = fetch(address);
  if (!r.ok()) return {{}, std::string(label) + " 失败: " + r.error};
  std::string body = collectors::feed_text(r.body);
  // Hot topics join the text around a tag, as the hot lists write it ("<b>绝</b>了").
  collectors::FeedRead parsed = collectors::_parse_rss_entries(body, false);
  bool scanned = !parsed.ok();
  std::vector<collectors::FeedEntry> entries = scanned ? scan_items(body) : parsed.entries;
  Read read;
  for (const auto& entry : entries) {
    if (read.items.size() >= limit) break;
    std::string title = clean_outside(entry.title);
    if (title.empty()) continue;
    // A scanned link is raw text cut out of the markup, so it gets the same cleaning as a title;
    // the parser's link is only trimmed. If the result is no web link, the item points to the
    // feed's own address.
    std::string link = scanned ? clean_outside(entry.link) : text::trim(entry.link);
    read.items.push_back({title, collectors::is_web_link(link) ? link : address, std::string(label),
                          std::string(region), 0,
                          scanned ? "" : text::cut(clean_outside(entry.desc), kSummaryChars)});
  }
  return read;
}

// Chinese results need CJK characters, a supplement word and no noise word in the title; for
// "intl" a result the search marks "cn" is left out. Repeats between queries stay in, as finish
// removes them.
std::vector<HotItem> supplement(const Words& queries, std::string_view region) {
  std::vector<HotItem> out;
  for (std::string_view query : queries) {
    for (const auto& r : websearch::search(query, 8)) {
      if (region == "cn") {
        if (!websearch::has_cjk(r.title) || !any_in(r.title, CN_SUPPLEMENT_WORDS) ||
            any_in(r.title, CN_SUPPLEMENT_NOISE))
          continue;
      } else if (r.region == "cn") {
        continue;
      }
      out.push_back({r.title, r.url, r.source.empty() ? "联网搜索" : r.source, std::string(region),
                     0, r.snippet});
    }
  }
  return out;
}

// Counts what finish would keep before its cut to ten. The plain size would include repeats and
// could hold back a needed web search.
size_t distinct(const std::vector<HotItem>& items) {
  std::set<std::string> keys;
  for (const auto& item : items) keys.insert(text::cut(item.title, kTitleKey));
  return keys.size();
}

// Highest heat first (stable), each first-40-character title once, the first ten.
std::vector<HotItem> finish(std::vector<HotItem> items) {
  // Stability matters because heat is 0 outside Hacker News: such items keep the order in which
  // they were gathered, so Chinese items stay in reader order with web results last. Sorting
  // before de-duplication also means that the hottest copy of a repeated title is the one kept.
  std::stable_sort(items.begin(), items.end(),
                   [](const HotItem& a, const HotItem& b) { return a.heat > b.heat; });
  std::vector<HotItem> out;
  std::set<std::string> keys;
  for (auto& item : items) {
    if (out.size() >= kListSize) break;
    if (keys.insert(text::cut(item.title, kTitleKey)).second) out.push_back(std::move(item));
  }
  return out;
}

struct Cache {
  std::mutex mutex;
  std::optional<Json> data;
  std::time_t started = 0;
};
Cache& cache() {
  static Cache c;
  return c;
}

// Runs the readers in sequence, so the order of the calls is the order of items with equal heat.
// "ok" is true even if every reader failed; failures show in "errors" and in "_answered", a count
// that collect uses and then removes.
Json gather() {
  Json errors = Json::array();
  int answered = 0;
  auto take = [&](Read read, std::vector<HotItem>& into) {
    if (read.error.empty()) {
      ++answered;
    } else {
      errors.push_back(read.error);
    }
    for (auto& item : read.items) into.push_back(std::move(item));
  };
  std::vector<HotItem> cn_raw, intl_raw;
  take(baidu_board("finance", 12), cn_raw);
  take(feed("cyzone", "/rss/", "创业邦", "cn", 10), cn_raw);
  take(feed("sspai", "/feed", "少数派", "cn", 8), cn_raw);
  take(hn_front_page(12), intl_raw);
  take(feed("techcrunch", "/feed/", "TechCrunch", "intl", 10), intl_raw);
  take(feed("entrepreneur", "/latest.rss", "Entrepreneur", "intl", 8), intl_raw);
  take(feed("producthunt", "/feed", "Product Hunt", "intl", 8), intl_raw);

  std::vector<HotItem> cn, intl;
  for (auto& item : cn_raw)
    if (_business_ok(item.title, item.summary)) cn.push_back(std::move(item));
  for (auto& item : intl_raw) {
    // Front-page titles need a business word, while the other foreign feeds pass unfiltered. The
    // name must match the source text that hn_front_page writes.
    if (item.source == "Hacker News" && !any_in(text::lower(item.title), HN_WORDS)) continue;
    intl.push_back(std::move(item));
  }
  // Tested after the filters, since items that were dropped must not count towards the minimum. 7
  // distinct Chinese titles start the web search, 8 do not.
  if (distinct(cn) < kCnBelow)
    for (auto& item : supplement(CN_SUPPLEMENT_QUERIES, "cn")) cn.push_back(std::move(item));
  if (distinct(intl) < kIntlBelow)
    for (auto& item : supplement({"tech business opportunity pain point 2026"}, "intl"))
      intl.push_back(std::move(item));

  Json out = Json::object();
  out["ok"] = true;
  out["generated_at"] = timefmt::now("%Y-%m-%d %H:%M");
  out["cn"] = finish(std::move(cn));
  out["intl"] = finish(std::move(intl));
  out["errors"] = std::move(errors);
  out["_answered"] = answered;
  return out;
}

// The short title shown in front of the product. Brackets and bars turn into spaces rather than
// vanish, so "A|B" becomes "A B" and not "AB".
std::string hook_of(std::string_view title) {
  std::string hook(title);
  for (std::string_view c : {"｜", "|", "【", "】", "[", "]", "(", ")", "（", "）"})
    hook = text::replace_all(hook, c, " ");
  return text::shorten(text::clean(hook), 22);
}

std::string_view or_else(std::string_view a, std::string_view b) { return a.empty() ? b : a; }

// Builds an idea from one gathered item, or null when the title fits no category and holds none of
// IDEA_WORDS; build_ideas drops the nulls.
Json idea_of(const Json& item, std::string_view region) {
  std::string title = json::str(item, "title");
  IdeaTemplate tpl = _classify(title);
  if (tpl.category == "通用服务" && !any_in(title, IDEA_WORDS)) return nullptr;
  // Starts as the category's own template, so a title without a finer match keeps it. "开源模型涨价" is
  // classed "AI 工具" by "开源", then "涨价" hits the first SUB_INTENTS row: the idea keeps the category
  // "AI 工具" but gets that row's product and pricing.
  IdeaTemplate variant = tpl;
  std::string lowered = text::lower(title);
  for (const auto& row : SUB_INTENTS) {
    if (any_in(lowered, row.words)) {
      variant = row.tpl;
      break;
    }
  }
  std::string hook = hook_of(title);
  std::string who(or_else(variant.who, tpl.who));
  std::string product = text::replace_all(variant.product, "{who}", who);
  std::string project = hook.empty() ? product : "「" + hook + "」→ " + product;
  Json idea = Json::object();
  idea["title"] = title;
  idea["url"] = json::str(item, "url");
  idea["source"] = json::str(item, "source");
  idea["region"] = region;
  idea["heat"] = json::integer(item, "heat", 0);
  idea["category"] = tpl.category;
  idea["project"] = text::shorten(project, 60);
  idea["who"] = who;
  idea["form"] = or_else(variant.form, tpl.form);
  idea["pricing"] = or_else(variant.pricing, tpl.pricing);
  idea["first"] = or_else(variant.first, tpl.first);
  idea["hook"] = hook;
  return idea;
}

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void to_json(Json& j, const HotItem& item) {
  j = Json{{"title", item.title},   {"url", item.url},   {"source", item.source},
           {"region", item.region}, {"heat", item.heat}, {"summary", item.summary}};
}

Json collect(bool force) {
  Cache& c = cache();
  // Taken before the slow reads, so the age of the cached data counts from the start of the
  // gathering.
  std::time_t started = clock().now();
  {
    std::lock_guard lock(c.mutex);
    if (!force && c.data && started - c.started < kCacheSeconds) return *c.data;
  }
  Json data = gather();
  bool any_answer = json::integer(data, "_answered") > 0;
  data.erase("_answered");
  // One answer is enough to replace the slot. If all readers failed, an earlier entry stays, and
  // unforced calls are still served from it while it is fresh.
  if (any_answer) {
    std::lock_guard lock(c.mutex);
    c.data = data;
    c.started = started;
  }
  return data;
}

void clear_cache() {
  std::lock_guard lock(cache().mutex);
  cache().data.reset();
}

// The order of the tests is the rule. "新手机发布" hits "手机" and has no strong word, so it fails;
// "手机厂商裁员" hits it too but passes through "裁员".
bool _business_ok(std::string_view title, std::string_view summary) {
  std::string t = text::lower(std::string(title) + " " + std::string(summary));
  if (any_in(t, EXCLUDE_WORDS)) return any_in(t, STRONG_MONEY);
  if (any_in(t, STRONG_MONEY) || any_in(t, BUSINESS_WORDS)) return true;
  // Last chance for an item with no business word but a category word in its title, such as "宠物".
  // The summary no longer counts here.
  return _classify(title).category != "通用服务";
}

IdeaTemplate _classify(std::string_view text_in) {
  std::string t = text::lower(text_in);
  for (const auto& row : CATEGORIES)
    if (any_in(t, row.words)) return row.tpl;
  return kGeneral;
}

// Builds each region's ideas, then deals them out in turn, Chinese first. With ideas A, B, C from
// China, X from abroad and a limit of 6, the result is A, X, B, C. A title already dealt out is
// skipped.
Json build_ideas(const Json& hot, size_t limit) {
  std::vector<Json> by_region[2];
  const char* regions[2] = {"cn", "intl"};
  for (int r = 0; r < 2; ++r) {
    const Json& list = json::member(hot, regions[r]);
    if (!list.is_array()) continue;
    // The first six items are looked at, not the first six that make an idea, so a list of weak
    // titles can yield fewer ideas or none.
    for (size_t i = 0; i < list.size() && i < 6; ++i) {
      Json idea = idea_of(list[i], regions[r]);
      if (!idea.is_null()) by_region[r].push_back(std::move(idea));
    }
  }
  Json out = Json::array();
  std::set<std::string> taken;
  size_t next[2] = {0, 0};
  while (out.size() < limit) {
    bool took = false;
    for (int r = 0; r < 2 && out.size() < limit; ++r) {
      auto& list = by_region[r];
      while (next[r] < list.size() && taken.count(json::str(list[next[r]], "title"))) ++next[r];
      if (next[r] >= list.size()) continue;
      taken.insert(json::str(list[next[r]], "title"));
      out.push_back(list[next[r]++]);
      took = true;
    }
    // Both lists are used up; without this exit the loop would never end when there are fewer
    // ideas than `limit`.
    if (!took) break;
  }
  return out;
}

// Works on code points, so a Chinese character is never split. "OpenAI 发布新模型" gives "OpenAI" and
// "发布新模"; the leftover "型" is dropped, and "GPT" would be too short to count.
std::vector<std::string> idea_words(std::string_view title) {
  std::vector<std::string> words;
  std::u32string s = text::to_u32(title);
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    if (is_ascii_letter(s[i])) {
      while (j < s.size() && is_ascii_letter(s[j])) ++j;
      if (j - i >= 4) words.push_back(text::to_utf8(s.substr(i, j - i)));
    } else if (is_cjk(s[i])) {
      while (j < s.size() && is_cjk(s[j])) ++j;
      for (size_t k = i; k < j; k += 4) {
        size_t n = std::min<size_t>(4, j - k);
        if (n >= 2) words.push_back(text::to_utf8(s.substr(k, n)));
      }
    } else {
      ++j;
    }
    i = j;
  }
  return words;
}

Json build_hot_brief(const Store& store, const Json& settings, bool force) {
  Json hot = collect(force);
  Json ideas = build_ideas(hot, 6);
  Json signals = Json::array();
  // A failing store must not cost the user the hot lists: `signals` stays an empty array and every
  // idea gets 0 related signals.
  try {
    signals = store.best_signals({}, kBestSignalsRead);
  } catch (const std::exception&) {
  }
  std::vector<std::string> texts;
  // texts[i] belongs to signals[i]; the sample below relies on that. The spaces keep the end of
  // one field from joining the start of the next into a false match.
  for (const Json& sig : signals) {
    texts.push_back(text::lower(json::str(sig, "title") + " " + json::str(sig, "pain_zh") + " " +
                                json::str(sig, "pain") + " " + json::str(sig, "quote")));
  }
  int related_count = 0;
  for (Json& idea : ideas) {
    std::vector<std::string> words;
    for (const auto& w : idea_words(json::str(idea, "title"))) words.push_back(text::lower(w));
    int related = 0;
    std::string sample;
    for (size_t i = 0; i < texts.size(); ++i) {
      bool hit = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return texts[i].find(w) != std::string::npos;
      });
      if (!hit) continue;
      // Counts signals, not word hits, and takes the sample from the first match in the order the
      // store returned.
      if (related++ == 0) {
        sample = json::str(signals[i], "pain_zh");
        if (sample.empty()) sample = json::str(signals[i], "pain");
      }
    }
    idea["related_signals"] = related;
    idea["related_sample"] = sample;
    if (related > 0) ++related_count;
  }
  Json out = Json::object();
  out["ok"] = true;
  // The time of the gathering, which for cached data lies before this call.
  out["generated_at"] = json::str(hot, "generated_at");
  out["cn"] = hot["cn"];
  out["intl"] = hot["intl"];
  out["ideas"] = std::move(ideas);
  out["related_count"] = related_count;
  out["selected"] = intel::selected_ids(json::str(settings, "interests"));
  out["errors"] = hot["errors"];
  return out;
}

}  // namespace fennix::hotspots
