// The validation landing page /l/<id>: one self-contained page per card that asks a visitor
// whether the need is real and collects a contact. It keeps working after the card has left
// the library through the snapshot stored on every visit.
#include <fmt/format.h>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "report/fields.h"
#include "site/card_blocks.h"
#include "site/card_pages.h"
#include "site/page_template.h"
#include "site/site_files.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::site {
namespace {

// Counts entries from the front of the card's evidence list; none is passed over, even when it has
// neither quote nor link.
constexpr size_t kEvidenceShown = 3;
// Applied to the text before escaping, so entities do not use up the limit.
constexpr size_t kEvidenceChars = 180;

constexpr const char* kStyle =
    "*{box-sizing:border-box}body{margin:0;background:#f7fafd;color:#0a1424;font:16px/1.8 "
    "\"PingFang SC\",\"Microsoft YaHei\",\"Noto Sans CJK SC\",sans-serif}"
    "main{max-width:760px;margin:0 auto;padding:32px 20px 48px}"
    ".pill{display:inline-block;padding:2px 12px;border-radius:999px;background:#e3f3f5;"
    "color:#0a7f90;font-size:14px}h1{font-size:30px;line-height:1.3;margin:16px 0 8px}"
    ".lead{font-size:18px;color:#39424f}a{color:#0a7f90}"
    ".card{background:#fff;border:1px solid #dce6f1;border-radius:18px;padding:24px;margin:24px 0;"
    "box-shadow:0 8px 24px rgba(10,20,36,.06)}.card h2{font-size:18px;margin:20px 0 4px}"
    ".card h2:first-child{margin-top:0}.price{font-size:26px;font-weight:700;margin:16px 0 0}"
    ".small{font-size:13px;color:#5c6674}label{display:block;margin:12px 0 4px;font-weight:600}"
    "input,textarea,select{width:100%;font:inherit;padding:8px 12px;border:1px solid #dce6f1;"
    "border-radius:10px}button{margin-top:16px;padding:10px 24px;border:0;border-radius:10px;"
    "background:#0a1424;color:#fff;font:inherit;cursor:pointer}"
    ".trap{position:absolute;left:-10000px;width:1px;height:1px;overflow:hidden}"
    ".done{background:#e7f8ee;color:#0f7a5e;border-radius:12px;padding:12px 16px}";

// Sends the form as JSON and stays on the page. A status outside the 2xx range is thrown on
// purpose, because fetch does not reject on it; the form is hidden only after success, so a
// visitor keeps the typed text when sending fails. OPP_ID is a placeholder that landing_html
// replaces. The value of the off-screen website field is sent along with the rest.
constexpr const char* kScript =
    "document.getElementById('lead').addEventListener('submit',function(e){e.preventDefault();"
    "var f=e.target;var body={opp_id:OPP_ID,contact:f.contact.value,need:f.need.value,"
    "vote:f.vote.value,website:f.website.value};fetch('/api/landing/interest',{method:'POST',"
    "headers:{'Content-Type':'application/json'},body:JSON.stringify(body)}).then(function(r){"
    "if(!r.ok)throw new Error(r.status);f.hidden=true;"
    "document.getElementById('done').hidden=false;}).catch(function(){"
    "alert('提交失败，请稍后再试');});});";

std::string evidence_items(const Json& card) {
  std::string items;
  size_t shown = 0;
  for (const Json& entry : report::items(card, "evidence")) {
    if (shown == kEvidenceShown) break;
    ++shown;
    std::string url = json::str(entry, "url");
    // The label falls back in steps: the quote, then the address, then a fixed text.
    std::string label = or_text(json::str(entry, "quote"), or_text(url, "公开信号"));
    // Only a web address becomes a link target; anything else, such as a javascript: address, is
    // replaced by "#". Escaping alone would not do that, since it leaves the scheme intact.
    std::string href = report::is_web_link(url) ? url : "#";
    items += "<li><a href=\"" + esc(href) + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
             esc(text::cut(label, kEvidenceChars)) + "</a></li>";
  }
  // The placeholder item keeps the list on the page from being empty.
  return shown ? items : "<li>证据整理中</li>";
}

std::string landing_html(const Json& card) {
  std::string name = or_text(json::str(card, "name_zh"), "验证一个真实需求");
  std::string pain = json::str(card, "pain_zh");
  // Without a one-liner the pain text stands in as the lead, and then appears twice: under the
  // heading and in its own section.
  std::string lead = or_text(json::str(card, "one_liner_zh"), pain);
  // Both this price and the solution below sit one level down, inside the pricing and solution
  // objects of the card.
  std::string price = or_text(json::str(json::member(card, "pricing"), "price_points"), "价格面议");
  std::string solution = or_text(json::str(json::member(card, "solution"), "mvp_scope_zh"),
                                 "先做一个最窄版本，人工交付验证");
  // script_json supplies the quotes itself, which is why OPP_ID stands bare in kScript: the id a1
  // gives opp_id:"a1". HTML escaping would not fit here, as a script element does not decode
  // entities.
  std::string script = text::replace_all(kScript, "OPP_ID", script_json(json::str(card, "id")));
  // Style and script come in as arguments because fmt reads braces only in the format string;
  // written into it, each of their braces would have to be doubled. The card's texts are escaped
  // in the argument list, while evidence and script are already finished and go in as they are.
  return fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      // The page stands alone in both modes: no icon file, so no request that fails.
      "<link rel=\"icon\" href=\"data:,\">"
      "<title>{name} · 需求验证</title><style>{style}</style></head><body><main>"
      "<span class=\"pill\">正在验证的需求 · 不是广告</span><h1>{name}</h1>"
      "<p class=\"lead\">{lead}</p><section class=\"card\">"
      "<h2>你可能正遇到</h2><p>{pain}</p><h2>我想做的方案</h2><p>{solution}</p>"
      "<p class=\"price\">{price}</p><p class=\"small\">先聊清楚场景再定价，不承诺收益。</p>"
      "<h2>真实公开证据</h2><ul>{evidence}</ul><h2>你愿意试试吗？</h2>"
      "<p class=\"small\">留下联系方式，我会先做一次免费诊断；不买也完全可以。</p>"
      "<form id=\"lead\">"
      "<div class=\"trap\" aria-hidden=\"true\"><input name=\"website\" tabindex=\"-1\" "
      "autocomplete=\"off\"></div>"
      "<label for=\"contact\">微信 / 邮箱 / 其他联系方式</label>"
      "<input id=\"contact\" name=\"contact\" maxlength=\"120\" required "
      "placeholder=\"方便联系你的方式\">"
      "<label for=\"need\">你现在的场景 / 最想解决的问题</label>"
      "<textarea id=\"need\" name=\"need\" maxlength=\"600\" rows=\"3\" "
      "placeholder=\"例如：我每天要手动处理...\"></textarea>"
      "<label for=\"vote\">你的意向</label><select id=\"vote\" name=\"vote\">"
      "<option value=\"want\">我想要，先看看</option>"
      "<option value=\"deposit\">愿意付定金，优先做</option></select>"
      "<button type=\"submit\">提交给我</button></form>"
      "<p id=\"done\" class=\"done\" role=\"status\" hidden>已收到，我会尽快联系你。</p>"
      "</section><p class=\"small\">由Tolvane生成 · 每条机会都来自公开信号，需 48 "
      "小时验证付费意愿。</p></main><script>{script}</script></body></html>",
      fmt::arg("name", esc(name)), fmt::arg("style", kStyle), fmt::arg("lead", esc(lead)),
      fmt::arg("pain", esc(pain)), fmt::arg("solution", esc(solution)),
      fmt::arg("price", esc(price)), fmt::arg("evidence", evidence_items(card)),
      fmt::arg("script", script));
}

}  // namespace

void serve_landing(api::Handler& h) {
  std::string id = rest_of_path(h, "/l/");
  Store& store = *h.app().store;
  Json card = store.opportunity(id).value_or(Json());
  // The stored card goes first, so a visitor sees its current state and the same visit refreshes
  // the snapshot. The snapshot is read only when the card is gone from the library; with neither,
  // the answer is a 404. This makes a plain page view write to the store.
  if (!card.is_null()) {
    // save_landing_pages takes a list, so the single card is wrapped in an array.
    store.save_landing_pages(Json::array({card}));
  } else if (auto snapshot = store.landing_page(id)) {
    card = *snapshot;
  } else {
    h._error("机会不存在或已归档", 404);
    return;
  }
  h._send(200, landing_html(card), "text/html; charset=utf-8");
}

}  // namespace fennix::site
