/*
 * Posts chat-completions requests to the configured service and turns each kind of failure into an
 * AIError with readable text. chat does the work: it checks the settings, sends the request, then
 * sorts the outcome by error status, transport failure, unreadable body and unexpected shape
 * before returning the content. test_connection and the function made by model_fn both go through
 * it. chat returns plain text even in JSON mode, so callers that want a value pass the text to
 * _parse_json themselves.
 */
#include "ai/ai_client.h"

#include <fmt/format.h>

#include <chrono>

#include "util/http_client.h"
#include "util/text.h"

namespace fennix::ai {
namespace {

constexpr const char* kExampleBase = "https://api.deepseek.com/v1";
constexpr size_t kServiceDetail = 300;

const std::string kKeyHelp =
    "API Key 是空的。DeepSeek / OpenAI / 硅基流动这类云端接口必须填 Key：\n"
    "① 点设置页「获取 API Key」去控制台注册登录；\n"
    "② 在「API Keys」页面点「创建 API Key」，复制 sk- 开头的字符串；\n"
    "③ 粘贴到本页 API Key 输入框，点「保存设置」，再点「测试连接」。\n"
    "不想注册也可以：用「没有 Key？用复制粘贴方式」按钮，把分析包贴给网页版 AI。";

// Trimming means that a key pasted with stray blanks still works and that a setting of blanks
// alone counts as empty.
std::string setting(const Json& settings, std::string_view key) {
  return text::trim(json::str(settings, key));
}

std::string strip_fences(std::string_view raw) {
  std::string s = text::trim(raw);
  // The opening and closing fences are handled separately, so a reply cut off before its closing
  // fence still loses the opening one.
  if (s.rfind("```", 0) == 0) {
    s.erase(0, 3);
    if (s.rfind("json", 0) == 0) s.erase(0, 4);
    s = text::trim(s);
  }
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, "```") == 0)
    s = text::trim(s.substr(0, s.size() - 3));
  return s;
}

std::optional<Json> parse_between(const std::string& s, char open, char close) {
  // Takes the widest span, from the first opening mark to the last closing one, so nested objects
  // stay whole. A closing mark that comes before the opening one gives nothing.
  size_t first = s.find(open), last = s.rfind(close);
  if (first == std::string::npos || last == std::string::npos || last <= first) return std::nullopt;
  return json::parse(std::string_view(s).substr(first, last - first + 1));
}

}  // namespace

const std::map<int, std::string_view> HTTP_HINTS = {
    {400, "400 请求格式不对：检查接口地址是否写成了完整的 /chat/completions"},
    {401,
     "401 未授权：API Key 没填、填错或已失效（DeepSeek 的 Key 以 sk- 开头，去控制台重新创建）"},
    {402, "402 余额不足：去控制台充值后再试（DeepSeek 是预付费，充 ¥10 能跑很多轮）"},
    {403, "403 无权限：Key 可能被禁用，或这个模型不在你的账户权限里"},
    {404,
     "404 地址不对：DeepSeek 应填 https://api.deepseek.com/v1；硅基流动应填 "
     "https://api.siliconflow.cn/v1"},
    {422, "422 参数不兼容：有些兼容接口不支持 JSON 模式，可换模型或换服务商"},
    {429, "429 请求太频繁或额度用尽：等 1 分钟再试；也可能是账户余额不足"},
    {500, "500 服务商内部错误：稍后重试"},
    {503, "503 服务商繁忙：稍后重试"},
};

std::string http_hint(int status) {
  auto it = HTTP_HINTS.find(status);
  return it != HTTP_HINTS.end() ? std::string(it->second) : fmt::format("接口返回 {}", status);
}

bool _is_local(std::string_view base) {
  std::string lower = text::lower(base);
  for (std::string_view marker : {"localhost", "127.0.0.1", "192.168.", "10.", "0.0.0.0", "::1"})
    if (text::contains(lower, marker)) return true;
  return false;
}

bool available(const Json& settings) {
  std::string base = setting(settings, "llm_base");
  if (base.empty() || setting(settings, "llm_model").empty()) return false;
  // A local service may run without a key. chat applies the same rule before sending.
  return !setting(settings, "llm_key").empty() || _is_local(base);
}

std::string _endpoint(std::string_view base_in) {
  // Slashes go first, so "host/v1/" becomes "host/v1/chat/completions", and a full address with a
  // trailing slash is still recognised as complete below.
  std::string base = text::trim(base_in);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty())
    throw AIError(fmt::format("还没配置接口地址（设置 → 接口地址，例如 {}）", kExampleBase));
  if (base.ends_with("/chat/completions")) return base;
  return base + "/chat/completions";
}

std::string chat(const Json& settings, const Json& messages, int timeout, bool json_mode) {
  const std::string key = setting(settings, "llm_key");
  const std::string model = setting(settings, "llm_model");
  const std::string base = setting(settings, "llm_base");
  // These checks run before any network use. An empty address does not count as local, so without
  // a key the key help comes first; with a key, _endpoint reports the missing address.
  if (model.empty()) throw AIError("还没配置模型名（设置 → 模型名，例如 deepseek-chat）");
  if (key.empty() && !_is_local(base)) throw AIError(kKeyHelp);

  Json body = {
      {"model", model}, {"messages", messages}, {"temperature", 0.2}, {"max_tokens", 7000}};
  if (json_mode) body["response_format"] = {{"type", "json_object"}};
  http::Request request;
  request.method = "POST";
  request.url = _endpoint(base);
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", key.empty() ? "" : "Bearer " + key},
                     {"User-Agent", "Fennix/1.2"}};
  request.body = json::dump(body);
  request.timeout = timeout;
  http::Response r = http::fetch(request);

  // The status is tested before r.ok(), so that the service's own explanation reaches the user
  // instead of a general connection message.
  if (r.status >= 400) {
    // The retry passes false, so it cannot repeat a second time. It gets the full timeout again,
    // so the whole call can take about twice the given value.
    if (json_mode && (r.status == 400 || r.status == 404 || r.status == 422))
      return chat(settings, messages, timeout, false);
    std::string detail = text::cut(text::valid_utf8(r.body), kServiceDetail);
    if (key.size() >= 4) detail = text::replace_all(detail, key, "***");
    throw AIError(http_hint(static_cast<int>(r.status)) + "\n服务商原始信息：" + detail);
  }
  if (!r.ok()) {
    // This matches the exact error text of the HTTP client; if that wording changes, timeouts fall
    // into the general message below.
    if (r.error == "timed out")
      throw AIError("接口超时。信号太多时可把「AI 分析」范围调小，或换更快的模型");
    throw AIError(fmt::format("连不上接口：{}（检查网络、接口地址是否写错）", r.failure_words()));
  }
  Json answer = r.json();
  if (answer.is_null())
    throw AIError("接口返回的不是 JSON：" + text::cut(text::clean(text::valid_utf8(r.body)), 200) +
                  "（检查接口地址是否指向 OpenAI 兼容的 /v1 接口）");
  const Json& choices = json::member(answer, "choices");
  // Points into answer, which outlives it, and each level is checked before it is indexed.
  const Json* message = nullptr;
  if (choices.is_array() && !choices.empty() && choices[0].is_object() &&
      choices[0].contains("message") && choices[0]["message"].is_object())
    message = &choices[0]["message"];
  if (!message || !message->contains("content"))
    throw AIError("接口返回格式不认识：" + text::cut(json::dump(answer), 200));
  return json::str(*message, "content");
}

Json test_connection(const Json& settings) {
  auto start = std::chrono::steady_clock::now();
  Json messages =
      Json::array({{{"role", "system"}, {"content", "你是连通性测试。只回复一个 JSON。"}},
                   {{"role", "user"}, {"content", "回复 {\"ok\": true}，不要任何解释。"}}});
  Json reply = _parse_json(chat(settings, messages, 45, true));
  // Any reply that parses as JSON passes unless it is an object whose ok value says no. A failed
  // request is not reported as ok false: the AIError from chat goes on to the caller.
  bool ok = true;
  if (reply.is_object() && reply.contains("ok")) {
    const Json& v = reply["ok"];
    // Models do not always keep to a boolean, so other types are judged too: 0, an empty string
    // and null fail, while 1 passes.
    ok = v.is_boolean()  ? v.get<bool>()
         : v.is_number() ? v.get<double>() != 0
         : v.is_string() ? !v.get<std::string>().empty()
                         : !v.is_null();
  }
  // The time includes the second request when chat had to retry without JSON mode.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  Json out = {{"ok", ok}, {"model", setting(settings, "llm_model")}, {"latency_ms", ms}};
  // A reply that says no is still a failed test: say so instead of leaving the screen guessing.
  if (!ok) out["error"] = "模型回答了，但没有确认测试通过：请换一个模型，或检查接口地址和模型名后再试";
  return out;
}

Json _parse_json(std::string_view raw) {
  std::string s = strip_fences(raw);
  // The whole text is tried first, then an object, then a list. With prose around
  // [{"a":1},{"b":2}], the span between the braces is not valid JSON, so the list attempt is the
  // one that reads it.
  if (auto whole = json::parse(s)) return *whole;
  if (auto object = parse_between(s, '{', '}')) return *object;
  if (auto list = parse_between(s, '[', ']')) return *list;
  throw AIError("模型没有返回合法 JSON，请重试；或在提示词里强调「只输出 JSON」");
}

ModelFn model_fn(const Json& settings) {
  if (!available(settings)) return {};
  // The settings are captured by value, so the function keeps using them after the caller's copy
  // changes or is gone. Errors surface when it is called, not here.
  return [settings](const std::string& prompt, int timeout) {
    return chat(settings, Json::array({{{"role", "user"}, {"content", prompt}}}), timeout, false);
  };
}

}  // namespace fennix::ai
