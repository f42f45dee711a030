/*
 * Judges the health of a source from what its requests brought back, giving a state id with
 * Chinese advice. The first matching rule wins: connection failures come first, then items read,
 * status codes, telltale words in the body or messages, and last whether the body parses. When
 * only an error message is at hand, a second and coarser set of rules picks one of the same ids
 * from its wording. A fixed table turns ids into short labels for display.
 */
#include "collect/health_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "collect/feed.h"
#include "util/json.h"
#include "util/text.h"

namespace fennix::health {
namespace {

// Looked for, ignoring case, only in answers that gave nothing to read.
constexpr std::array<std::string_view, 7> kRateWords = {
    "rate limit", "too many requests", "频繁", "限流", "quota", "稍后再访问", "访问过快",
};
constexpr std::array<std::string_view, 5> kVerifyWords = {"验证码", "安全验证", "captcha",
                                                          "人机验证", "unusual traffic"};
constexpr std::array<std::string_view, 4> kLoginWords = {"登录", "login", "sign in", "passport"};
constexpr std::array<std::string_view, 4> kRefusalWords = {"拒绝", "返回错误", "forbidden",
                                                           "denied"};

// How much of a body is searched for those words.
constexpr size_t kSearchedBytes = 8000;

constexpr std::string_view kRefusedAdvice = "这个网络的自动请求被对方拦下了：换个网络或稍后再试";

struct StateName {
  std::string_view state;
  std::string_view words;
};
// An id without a row here is shown as it stands, so a new state in classify needs a row too.
constexpr std::array<StateName, 9> kStateWords = {{
    {"ok", "正常"},
    {"empty", "无内容"},
    {"refused", "被拒绝"},
    {"limited", "被限流"},
    {"timeout", "超时"},
    {"network", "网络不通"},
    {"malformed", "格式异常"},
    {"unconfigured", "未配置"},
    {"failed", "出错"},
}};

// Returns the list's own entry, not the text that matched: a body saying "Rate Limit" yields "rate
// limit". The view points into a constant array and so outlives the searched text.
template <size_t N>
std::optional<std::string_view> word_in(std::string_view text,
                                        const std::array<std::string_view, N>& words) {
  for (std::string_view word : words)
    if (text::icontains(text, word)) return word;
  return std::nullopt;
}

// Bad bytes are repaired before the JSON parse, so they alone don't make an answer malformed. A
// well-formed feed without entries is readable and ends as "empty".
bool readable(const std::string& body, Format format) {
  switch (format) {
    case Format::kJson:
      return json::parse(text::valid_utf8(body)).has_value();
    case Format::kXml:
      return collectors::_parse_rss_entries(body).ok();
    case Format::kHtml:
      return true;
  }
  return true;
}

std::string_view format_name(Format format) {
  return format == Format::kXml ? "XML 订阅" : format == Format::kJson ? "JSON" : "网页";
}

Verdict refused(std::string_view why, std::string_view advice) {
  return {"refused",
          fmt::format("对方拒绝了请求（{}）：{}", why, advice.empty() ? kRefusedAdvice : advice)};
}

Verdict limited(std::string_view why) {
  return {"limited",
          fmt::format("请求太频繁，被对方限流（{}）：过半小时再试，这段时间少扫这个来源", why)};
}

// The source's own advice beats every guess from the error text. The raw error is shown in either
// case.
Verdict network(std::string_view error, std::string_view own_advice) {
  std::string_view advice = "检查网络连接和代理设置；公司或校园网可能屏蔽了这个网站";
  if (!own_advice.empty())
    advice = own_advice;
  else if (text::icontains(error, "resolve") || text::icontains(error, "not known"))
    advice = "域名解析失败：检查网络连接或 DNS 设置；公司或校园网可能屏蔽了这个网站";
  else if (text::icontains(error, "SSL") || text::icontains(error, "certificate"))
    advice = "加密连接没有建立：检查系统时间，用了代理时检查代理的证书设置";
  else if (text::icontains(error, "refused"))
    advice = "对方端口没有接受连接：检查代理设置和这个服务的地址";
  return {"network", fmt::format("连不上（{}）：{}", error, advice)};
}

Verdict timed_out(double timeout) {
  return {"timeout",
          fmt::format("{:g} 秒限时内没有应答：网络慢或被拦截；检查网络和代理设置后再点「重新检查」",
                      timeout)};
}

// The answer that decides: the first that failed, else the last.
const http::Response& deciding(const std::vector<http::Response>& sent) {
  // Needs a non-empty list, because back() has no answer to give otherwise; classify returns early
  // for that case. The reference points into `sent`.
  auto failed = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return !r.ok(); });
  return failed != sent.end() ? *failed : sent.back();
}

}  // namespace

Verdict classify(const Observation& seen) {
  if (seen.sent.empty()) {
    if (seen.messages.empty()) return {"empty", "没有发出请求，也没有读到内容"};
    return {"empty", "没有发出请求：" + seen.messages.front()};
  }
  const http::Response& answer = deciding(seen.sent);
  // Status 0 on a failure means that no HTTP answer arrived, so there is no body to search.
  if (answer.status == 0 && !answer.ok()) {
    return answer.timed_out ? timed_out(seen.timeout) : network(answer.error, seen.network_advice);
  }
  // Tested before any word search, so posts that merely mention "captcha" or "login" can't spoil a
  // good result. One failed request still outweighs items read from the others.
  if (answer.ok() && seen.items > 0) {
    return {"ok", fmt::format("正常：读到 {} 条内容", seen.items)};
  }

  const std::string messages = text::join(seen.messages, "\n");
  // The cut may split a UTF-8 character, which is harmless as this text is only searched, never
  // shown. The newline keeps a word from forming across the join.
  const std::string said = answer.body.substr(0, kSearchedBytes) + "\n" + messages;
  // A result page has a login link of its own: there only a verification page tells.
  const std::string& walls = seen.format == Format::kHtml ? messages : said;
  const std::string status = fmt::format("HTTP {}", answer.status);
  if (answer.status == 429) return limited(status);
  // Comes before the status tests below: a 403 whose body says "rate limit" counts as limited, not
  // refused.
  if (auto word = word_in(said, kRateWords)) return limited(fmt::format("对方说“{}”", *word));
  if (answer.status == 401 || answer.status == 403 || answer.status == 412) {
    return refused(status, seen.refused_advice);
  }
  if (answer.status >= 500) {
    return {"network", fmt::format("对方服务器出错（{}）：对方的问题，稍后再试", status)};
  }
  if (answer.status >= 400) {
    return {"malformed",
            fmt::format("接口不认这个请求（{}）：对方可能改了地址或接口，更新程序后再试", status)};
  }
  if (word_in(said, kVerifyWords)) return refused("出现了验证页面", seen.refused_advice);
  if (word_in(walls, kLoginWords)) return refused("要求登录", seen.refused_advice);
  if (word_in(walls, kRefusalWords)) {
    return refused(seen.messages.empty() ? std::string("对方的回答是拒绝") : seen.messages.front(),
                   seen.refused_advice);
  }
  // Parsed only after the word tests, so a login page sent in place of JSON is reported as refused
  // rather than malformed.
  if (!readable(answer.body, seen.format)) {
    return {"malformed",
            fmt::format("应答不是有效的 {}：对方可能改了接口格式；更新程序后再试，仍不行请反馈",
                        format_name(seen.format))};
  }
  return {"empty",
          "有应答，但没有读出任何条目：对方可能改了页面或接口格式，也可能此刻正好没有内容；"
          "过几小时再检查，一直为空请更新程序或反馈"};
}

// Order matters: 429, 401, 403 and 412 must be tested before the prefix "HTTP Error 4", which
// would claim them as malformed. A 404 does fall through to it. Nothing is returned when no
// wording matches.
std::optional<std::string> state_of_message(std::string_view message) {
  if (text::contains(message, "timed out")) return "timeout";
  if (text::contains(message, "HTTP Error 429") || word_in(message, kRateWords)) return "limited";
  for (std::string_view code : {"HTTP Error 401", "HTTP Error 403", "HTTP Error 412"})
    if (text::contains(message, code)) return "refused";
  if (text::contains(message, "HTTP Error 5")) return "network";
  if (text::contains(message, "HTTP Error 4")) return "malformed";
  if (text::contains(message, "不是有效的 JSON") || text::icontains(message, "XML"))
    return "malformed";
  for (std::string_view transport : {"Connection refused", "not known", "resolve", "SSL",
                                     "Couldn't connect", "Network is unreachable"})
    if (text::icontains(message, transport)) return "network";
  if (word_in(message, kVerifyWords) || word_in(message, kLoginWords) ||
      word_in(message, kRefusalWords))
    return "refused";
  return std::nullopt;
}

// An unknown id comes back as the caller's own view, valid only as long as that string lives.
std::string_view state_words(std::string_view state) {
  for (const StateName& row : kStateWords)
    if (row.state == state) return row.words;
  return state;
}

}  // namespace fennix::health
