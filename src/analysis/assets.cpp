/*
 * Turns one opportunity record in JSON into a Markdown pack of sales texts and makes a file name
 * for it. `build_assets` first reads its fields through `_p`, then fills a fixed template from top
 * to bottom, collecting the lines in one vector that is joined at the end. An empty field either
 * leaves a gap in the text or is replaced by a set phrase through `or_else`. No state is kept
 * between calls, and nothing is written to disk here.
 */
#include "analysis/assets.h"

#include "util/text.h"

namespace fennix::assets {
namespace {

// Strings are returned as they are, since dumping them would add JSON quotes. Arrays are flattened
// recursively, so ["a", ["b", "c"]] gives "a、b、c"; numbers, booleans and objects become their JSON
// text.
std::string as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const Json& item : v) parts.push_back(as_text(item));
    return text::join(parts, "、");
  }
  return json::dump(v);
}

std::string or_else(std::string a, std::string_view b) { return a.empty() ? std::string(b) : a; }

}  // namespace

std::string _p(const Json& opp, std::initializer_list<std::string_view> path,
               std::string_view fallback) {
  const Json* node = &opp;
  for (std::string_view key : path) {
    // A path that runs into a non-object stops here: with {"pricing": "9"}, asking for
    // pricing/model gives the fallback.
    if (!node->is_object()) return std::string(fallback);
    node = &json::member(*node, key);
  }
  if (node->is_null()) return std::string(fallback);
  std::string out = as_text(*node);
  // Empty strings and empty arrays count as missing too.
  return out.empty() ? std::string(fallback) : out;
}

std::vector<std::string> _quotes(const Json& opp, size_t limit) {
  std::vector<std::string> out;
  for (const Json& e : json::member(opp, "evidence")) {
    // The limit counts kept quotes, so blank ones use up no place: with limit 2, "", "a", "b"
    // gives "a" and "b".
    if (out.size() >= limit) break;
    std::string q = text::trim(json::str(e, "quote"));
    if (!q.empty()) out.push_back(q);
  }
  return out;
}

std::string build_assets(const Json& opp) {
  std::string name = _p(opp, {"name_zh"}), one = _p(opp, {"one_liner_zh"}),
              persona = _p(opp, {"persona_zh"}), pain = _p(opp, {"pain_zh"});
  std::string price = _p(opp, {"pricing", "price_points"});
  // The pricing model stands in only when no price points are given.
  if (price.empty()) price = _p(opp, {"pricing", "model"});
  std::string first10 = _p(opp, {"gtm", "first_10_zh"}), channels = _p(opp, {"gtm", "channels"}),
              keywords = _p(opp, {"gtm", "seo_keywords"});
  std::string hypothesis = _p(opp, {"validation_experiment", "hypothesis"}),
              plan = _p(opp, {"validation_experiment", "plan_48h"}),
              threshold = _p(opp, {"validation_experiment", "pass_threshold"}),
              fail = _p(opp, {"validation_experiment", "fail_action"});
  std::string mvp = _p(opp, {"solution", "mvp_scope_zh"});

  std::vector<std::string> out;
  // Adds a blank line after the text, which makes it a Markdown paragraph of its own.
  auto line = [&](std::string s) {
    out.push_back(std::move(s));
    out.emplace_back();
  };
  // Keeps its lines together with one blank line at the end, so that bullets and numbered steps
  // form a single list.
  auto group = [&](std::initializer_list<std::string> lines) {
    for (const auto& l : lines) out.push_back(l);
    out.emplace_back();
  };
  // Relies on the blank line left by the helper before it; directly under text, "---" would turn
  // that text into a heading.
  auto rule = [&] { line("---"); };
  auto quote_block = [&] {
    std::vector<std::string> quotes = _quotes(opp);
    // Without usable quotes, a placeholder asks the user to paste some, so the section is not left
    // empty.
    if (quotes.empty()) return line("> （把 1-3 条原话贴这里）");
    for (const auto& q : quotes) line("> " + q);
  };

  line("# " + name + " · 先卖素材包");
  line("> 用法：今晚就挑其中 1 条发出去。不要等产品做完。");
  rule();
  line("## 一、一句话卖点");
  line("**" + one + "**");
  group({"- 目标客户：" + persona, "- 他现在的痛：" + pain, "- 价格锚点：" + price});
  line("## 二、落地页文案（直接复制进 Carrd / 掘金 / 语雀 / 腾讯文档）");
  line("### " + name);
  line("**" + one + "**");
  line("他们原话是这么说的：");
  quote_block();
  line("### 我们怎么做（3 步）");
  group({"1. 你把现有材料/数据交给我（或上传到工具里）",
         "2. AI 先出一版结果：" + or_else(mvp, "按你的模板生成第一版"),
         "3. 你只需要复核与确认，不满意的部分我改到满意"});
  line("### 价格（先收钱，再交付）");
  line(price);
  line("### 现在开始");
  group({"- 前 3 位客户：我先免费跑一份真实样例给你看，满意再付。",
         "- 付款方式：微信 / Stripe 链接 / 对公转账（按你的实际情况改）。"});
  rule();
  line("## 三、社区发帖草稿");
  line("### A. 中文版（V2EX / 即刻 / 小红书 / 微信群）");
  // Only the title shortens the pain; the post below carries it whole.
  line("标题：做了个「" + name + "」，专门解决" + text::cut(pain, 30) + "…");
  line("背景：我自己/身边做" + persona + "的朋友，" + pain);
  line("现在用 AI 把它做成了：" + one);
  line("不卖课、不画饼。前 5 个名额免费帮你跑一单真实数据，跑完你觉得值再谈价格。");
  line("有兴趣的评论区扣 1，或者直接私信我你的场景。");
  line("### B. 英文版（Reddit / Indie Hackers / X）");
  line("Title: I built a tiny tool for " + or_else(persona, "small teams") +
       " who still do this manually");
  line("Pain: " + pain);
  line("Solution: " + one);
  line(
      "I'm looking for 3 early users. I'll do the first run for free so you can see the output. "
      "If it saves you time, we can talk about pricing.");
  line("Where to post: " + channels);
  rule();
  line("## 四、冷启动私信 / 邮件（3 条）");
  line("**1) 给正在抱怨的人（回帖/私信）**");
  line("「看到你说" + text::cut(pain, 24) +
       "… 我最近在做一个专门解决这个的小工具，正在找 3 "
       "个真实场景打磨。能不能先免费帮你跑一次？跑完不满意就当我没出现过。」");
  line("**2) 给正在花钱外包的人（Upwork / Freelancer / 招聘帖）**");
  line(
      "「看到你在找人做这件事。我可以先免费做 1 "
      "个样本给你对比，如果比现在的方式快/准，我们再谈长期合作。你们现在大概每月在这上面花多少时间/"
      "预算？」");
  line("**3) 给同行/社群群主（合作换量）**");
  line("「我在做一个给" + persona +
       "的小工具，想免费给你的社群做一次分享/团购体验，你这边有没有 3-5 个合适的群友可以介绍？」");
  rule();
  line("## 五、报价单（可直接发给客户）");
  line("**服务**：" + name);
  // Falls back to the one-liner here, whereas the landing page's second step uses a set phrase for
  // a missing scope.
  line("**交付内容**：" + or_else(mvp, one));
  line("**价格**：" + price);
  line("**交付周期**：首次 3-5 个工作日；后续每周一次。");
  line("**包含**：一次免费修改；数据保密；不满意可退未交付部分。");
  line("**收款**：50% 预付，交付后付尾款（或试用 7 天后再付）。");
  rule();
  line("## 六、48 小时验证计划");
  // Each of these four falls back on its own, so a record with only a threshold keeps it and gets
  // the standard text for the other three.
  line("**假设**：" + or_else(hypothesis, "有 ≥3 个客户愿意为这个结果付费/预付"));
  line("**动作**：" + or_else(plan, "1 页落地页 + 30 条定向触达 + 手工交付 1 个真实样例"));
  line("**通过标准**：" + or_else(threshold, "≥12 条真实回复、≥5 家愿意寄真实材料、≥2 家预付"));
  line("**不通过就**：" + or_else(fail, "停手，不写代码；换下一个机会或先接外包回血"));
  line("**要记录的数**：触达数 / 真实回复数 / 询价数 / 预付数 / 拒绝原因（前 3 个）。");
  rule();
  line("## 七、提醒");
  group({"- 只承诺「交付结果」，不承诺 ROI / 涨粉 / 赚钱；合同里写清楚。",
         "- 你的差异化说明里，尽量带上这些搜索词：" + keywords,
         "- 第一次交付一定要人工复核，别让 AI 直接发出去。", "- 优先触达渠道：" + first10});
  // Pushed directly, not through `line`, so the document ends in one newline without a blank line.
  out.push_back("*由Fennix生成 · 模板可直接改*");
  return text::join(out, "\n") + "\n";
}

std::string file_name(const Json& opp, std::string_view stamp) {
  std::string raw = or_else(json::str(opp, "name_zh"), json::str(opp, "id"));
  std::u32string kept;
  // Works on code points because the 0x80-0x9F test would hit bytes inside UTF-8 characters: 卖 is
  // E5 8D 96 and would be torn apart.
  for (char32_t c : text::to_u32(raw)) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
    // Windows forbids these in file names, and a slash would also split the path. "A/B: 测试?"
    // becomes "AB 测试".
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) continue;
    kept += c;
  }
  // Cutting comes after filtering, so dropped characters do not use up the 60, and the stamp stays
  // whole. The stamp is not filtered: the caller must pass one that is valid in a file name.
  return "卖点素材-" + text::cut(text::to_utf8(kept), 60) + "-" + std::string(stamp) + ".md";
}

}  // namespace fennix::assets
