/*
 * Lists the outside services a health check asks and judges the answer of each. dependencies()
 * walks the source table, the engine table and the stored settings, and wraps each entry in a
 * closure that can run later on another thread. Most closures end in observe(), which opens an
 * http::ProbeScope, makes the program's own call inside it, and passes the recorded requests, item
 * count and messages to classify(). The notification probe has a scope of its own and settles sent
 * mails, failed mails and bot refusals itself before it falls back on classify().
 */
#include "services/health_probes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ai/llm.h"
#include "collect/chinese.h"
#include "collect/collectors.h"
#include "collect/websearch.h"
#include "services/notify.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::health {
namespace {

constexpr std::string_view kChinaAdvice =
    "国内平台常要求登录或验证：可以自建 RSSHub 并设置环境变量 RSSHUB_BASE，用「国内扩展源」补充";
constexpr std::string_view kSearchAdvice =
    "搜索引擎拦下了自动请求：在「设置」里填写 Tavily、Brave 或 Firecrawl 的搜索 "
    "Key，联网搜索会更稳";
constexpr std::string_view kKeyAdvice =
    "搜索服务不认这个 Key：到「设置」检查搜索 Key 是否填对、额度是否用完";
constexpr std::string_view kModelAdvice =
    "模型接口拒绝了请求：到「设置 → AI 模型连接」检查 Key、接口地址和模型名";
// Passed as the network advice, not the refusal advice: a local server that is down gives no HTTP
// answer that could count as a refusal.
constexpr std::string_view kLocalModelAdvice =
    "本地模型没有在运行：用「启动本地AI」脚本启动它，或到「设置 → AI 模型连接」改用在线模型";
constexpr std::string_view kWebhookAdvice =
    "检查 Webhook 地址是否完整，以及机器人的关键词、IP 白名单等安全设置";

// Copied into the probe closures, which may outlive the list. The views in the table below point
// at string literals, so such a copy stays valid.
struct SourceProbe {
  std::string_view id;
  Format format;
  std::string_view refused_advice;
  std::string_view service = "";  // the endpoint it asks, when another probe asks it too
};

// Every row of the source table, in its order, with what its answers look like.
constexpr std::array<SourceProbe, 13> SOURCE_PROBES = {{
    {"hn", Format::kJson, "", "hn_api"},
    {"reddit", Format::kJson, "Arctic Shift 归档限流较严或拦下了这个网络：过一会儿再试"},
    {"appstore", Format::kJson, "", "itunes"},
    {"github", Format::kJson, ""},
    {"rss", Format::kXml, ""},
    {"bilibili", Format::kJson, kChinaAdvice},
    {"juejin", Format::kJson, ""},
    {"v2ex", Format::kXml, "V2EX 在部分网络被拦截：换个网络，或关掉这个来源"},
    {"rss_cn", Format::kXml, ""},
    {"weibo", Format::kJson, kChinaAdvice},
    {"douyin", Format::kJson, kChinaAdvice},
    {"xiaohongshu", Format::kHtml, kSearchAdvice, "baidu"},
    {"rsshub_cn", Format::kXml, "检查 RSSHUB_BASE 指向的 RSSHub 是否允许这台电脑访问"},
}};

struct EngineProbe {
  std::string_view id;
  std::string_view name;
  websearch::Engine engine;
  std::string_view query;
  Format format;
  std::string_view service;
};

// Two of these share a service with a source row: search_baidu with xiaohongshu, and search_hn
// with hn. The equal service names keep the two from being asked at the same moment.
constexpr std::array<EngineProbe, 4> ENGINE_PROBES = {{
    {"search_bing", "Bing 搜索", websearch::Engine::kBing, "invoice tool", Format::kHtml, "bing"},
    {"search_baidu", "百度搜索", websearch::Engine::kBaidu, "发票 工具", Format::kHtml, "baidu"},
    {"search_sogou", "搜狗搜索", websearch::Engine::kSogou, "发票 工具", Format::kHtml, "sogou"},
    {"search_hn", "Hacker News 搜索", websearch::Engine::kHackerNews, "invoice tool", Format::kJson,
     "hn_api"},
}};

// What one ask brought back. Callers that get nothing but a count leave `messages` empty, and the
// verdict then rests on the requests the scope recorded.
struct Read {
  size_t items = 0;
  std::vector<std::string> messages;
  bool unconfigured = false;
};

// Runs `ask` with at most `allowed` requests going out and classifies what they brought.
ProbeResult observe(double timeout, Format format, std::string_view advice,
                    const std::function<Read()>& ask, size_t allowed = 1,
                    std::string_view network_advice = "") {
  // Has to exist before ask() runs and until sent() has been read, since it both limits the
  // requests and records them.
  http::ProbeScope scope(timeout, allowed);
  Read read = ask();
  // Settled before classify(): missing settings say nothing about the service. The first message
  // becomes the detail, or a fixed text when there is none.
  if (read.unconfigured) {
    return {{"unconfigured", read.messages.empty() ? "未配置" : read.messages.front()}, 0};
  }
  // The program's own code may want more requests than `allowed`. Messages about those held back
  // come from the probe's limit, not from the service, so they must not count as failures.
  std::erase_if(read.messages, [](const std::string& message) {
    return text::contains(message, http::ProbeScope::kNotSent);
  });
  const Observation seen{scope.sent(), read.items,     read.messages, format,
                         advice,       network_advice, timeout};
  return {classify(seen), static_cast<long long>(read.items)};
}

Read from(const collectors::CollectResult& result) {
  return {result.read, result.errors, result.unconfigured};
}

// `row` and `how` are copied into the closure because neither reference can be relied on later:
// for a source without a table entry, `how` is a temporary that dies when the push_back in
// dependencies() ends.
Dependency source_dependency(const collectors::Source& row, const SourceProbe& how) {
  const collectors::Collector collector = row.fn;
  return {std::string(row.id), std::string(row.name), "source", std::string(how.service),
          [collector, how](double timeout) {
            // No `allowed` is given, so the default of one request holds even for a collector that
            // would normally make several.
            return observe(timeout, how.format, how.refused_advice,
                           [collector] { return from(collector(1, {}, "", 0)); });
          }};
}

// Built by hand because this lookup needs its own id cache argument. It names the service "itunes"
// like the appstore row, so the two are asked in turn.
Dependency appstore_cn_dependency() {
  return {"appstore_cn", "App Store 差评（国内）", "source", "itunes", [](double timeout) {
            // The id lookup and the first app's reviews; a cache of its own, so the ids the
            // probe could not look up are not remembered as missing for the scans.
            return observe(
                timeout, Format::kJson, "",
                [] {
                  collectors::AppIdCache ids;
                  return from(collectors::_collect_appstore_cn(ids, 1, "", 0));
                },
                2);
          }};
}

Dependency engine_dependency(const EngineProbe& how) {
  return {std::string(how.id), std::string(how.name), "search", std::string(how.service),
          [how](double timeout) {
            // engine_results() gives results but no error text, so a failed request shows up
            // through the scope's record and not through a message.
            return observe(timeout, how.format, kSearchAdvice, [how] {
              return Read{websearch::engine_results(how.engine, how.query).size(), {}};
            });
          }};
}

// The id stays "search_key" whatever the provider is; the provider appears in the name alone.
Dependency search_key_dependency(const std::string& provider, const std::string& key) {
  return {"search_key", fmt::format("搜索 Key（{}）", provider), "search", "",
          [provider, key](double timeout) {
            // Capturing by reference works here because observe() calls the lambda before it
            // returns, while the outer closure's copies are alive.
            return observe(timeout, Format::kJson, kKeyAdvice, [&] {
              return Read{websearch::search_api(provider, key, "invoice tool", 1).size(), {}};
            });
          }};
}

Dependency model_dependency(const llm::ModelConfig& cfg) {
  return {"model", fmt::format("AI 模型（{}）", cfg.model), "model", "", [cfg](double timeout) {
            return observe(
                timeout, Format::kJson, kModelAdvice,
                [&] {
                  // No answer and an empty model list both give 0 items; the requests in the scope
                  // are what tells them apart for classify().
                  const auto ids = llm::list_models(cfg, timeout);
                  return Read{ids ? ids->size() : 0, {}};
                },
                1, cfg.provider == "local" ? kLocalModelAdvice : "");
          }};
}

}  // namespace

// Sends a real message, then tests the outcomes in a fixed order: sent, mail failure, refusal by
// the bot, anything else. `way` must be "webhook" or "mail", because deliver_by() returns an empty
// error for other values and that reads as sent here.
ProbeResult notify_probe(std::string_view way, const Json& settings, double timeout) {
  http::ProbeScope scope(timeout);
  const notify::Delivery sent = notify::deliver_by(way, settings, "Tolvane 测试通知",
                                                "这是一条测试消息，用来确认通知设置能用：收到它，扫"
                                                "描结束和热门提问的提醒也能送到。不用回复。");
  if (sent.error.empty()) {
    return {{"ok", sent.channel == "mail" ? "测试邮件已发出：请查收（也看看垃圾邮件）"
                                          : "测试消息已发出：请到群里确认收到"},
            1};
  }
  // A mail failure is judged by its error text; "network" is the state when state_of_message()
  // recognises nothing in it.
  if (sent.channel == "mail") {
    return {
        {state_of_message(sent.error).value_or("network"),
         fmt::format("邮件没有发出（{}）：检查 SMTP 服务器、端口、SSL 开关和授权码", sent.error)},
        0};
  }
  // After a good HTTP answer, send_webhook() can return an error only from webhook_refusal(), so
  // this pair of facts means the bot said no. The emptiness test guards back().
  if (!scope.sent().empty() && scope.sent().back().ok()) {
    // The bot answered 200 and said no in its own words.
    return {{"refused", fmt::format("机器人拒收了消息（{}）：{}", sent.error, kWebhookAdvice)}, 0};
  }
  const Observation seen{scope.sent(), 0, {sent.error}, Format::kHtml, kWebhookAdvice, "", timeout};
  return {classify(seen), 0};
}

// The order of the pushes is the order in which the health page's rows are built. Building the
// list sends no probe request.
std::vector<Dependency> dependencies(const Store& store, bool with_notify) {
  std::vector<Dependency> out;
  for (const collectors::Source& row : collectors::SOURCES) {
    // A source without an entry in SOURCE_PROBES is still asked, as JSON, with no advice and no
    // shared service.
    const auto how = std::find_if(SOURCE_PROBES.begin(), SOURCE_PROBES.end(),
                                  [&](const SourceProbe& p) { return p.id == row.id; });
    out.push_back(source_dependency(
        row, how != SOURCE_PROBES.end() ? *how : SourceProbe{row.id, Format::kJson, "", ""}));
  }
  out.push_back(appstore_cn_dependency());
  for (const EngineProbe& how : ENGINE_PROBES) out.push_back(engine_dependency(how));

  const Json search = store.get_search_config("local");
  const std::string provider = text::trim(json::str(search, "provider"));
  const std::string key = text::trim(json::str(search, "api_key"));
  // Both parts are needed, and a value of blanks counts as unset after the trim.
  if (!provider.empty() && !key.empty()) out.push_back(search_key_dependency(provider, key));

  // active() is read here, on the calling thread, and its result copied into the probe, which runs
  // on another thread where a different configuration could be in force.
  if (llm::enabled()) out.push_back(model_dependency(llm::active()));

  const Json settings = store.get_settings();
  const std::string_view way = notify::channel(settings);
  // With webhook and mail both set, the webhook alone is tested, as channel() names the first. The
  // closure keeps `way` as a view, which works because channels() hands out string literals.
  if (with_notify && !way.empty()) {
    out.push_back({"notify", "通知（Webhook / 邮件）", "notify", "", [way, settings](double timeout) {
                     return notify_probe(way, settings, timeout);
                   }});
  }
  return out;
}

}  // namespace fennix::health
