// 设置 → 提醒规则: the rules that watch every signal as it is stored, with the query syntax
// explained, 「试一下」 over the library as it is now, the delivery choice and each rule's last
// delivery; the latest matches (the inbox) and the 提醒 badge of the navigation with their
// unread count. The owner's rules send alerts through the notification channel; a site visitor's
// fill their inbox and their feed only.
import { api } from "../api.js";
import { $, busy, el, failure, field, fill, message, outLink } from "../dom.js";
import { LABELS, label } from "../labels.js";

const view = { root: null };
const BADGE_POLL_MS = 60_000;
const MONEY_CHOICES = [["", "不限"], ["L0_rant", "仅吐槽及以上"], ["L1_time_cost", "耗时成本及以上"], ["L2_explicit_wtp", "愿意付费及以上"], ["L3_paying", "已付费"]];
const REGION_CHOICES = [["", "国内外都要"], ["cn", "只要国内"], ["intl", "只要国外"]];
const DELIVERY = { instant: "即时提醒", daily: "每日摘要" };

const out = (name) => $(`[data-watch-out="${name}"]`, view.root);
const options = (choices) => choices.map(([value, text]) => el("option", { value, text }));

// The panel's parts, for the settings screen to place in a section.
export function watchPanel() {
  view.root = el("div", { class: "watch-rules", id: "watch-rules" },
    el("p", { class: "muted small" }, "每条新信号入库时都会和规则比对一次，同一条只提醒一次。写法：词之间用空格＝都要有；",
      el("code", { text: "发票 OR 对账" }), "＝任一个；", el("code", { text: "-退款" }), "＝排除；",
      el("code", { text: "\"愿意付钱\"" }), "＝整句原样出现。中文在文字里找，英文按整词找，不分大小写。"),
    el("div", { "data-watch-channel": true }),
    el("form", { "data-submit": "save-settings", "data-group": "watch", "data-owner-only": true, class: "digest-hour" },
      el("label", { for: "watch-digest-hour", text: "每日摘要每天几点发（本机时间 0–23）" }),
      el("input", { id: "watch-digest-hour", type: "number", min: "0", max: "23", name: "watch_digest_hour", "data-setting": "watch_digest_hour" }),
      el("button", { type: "submit", class: "secondary-button", text: "保存时间" }), el("div", { "data-settings-out": "watch" })),
    ruleForm(),
    el("div", { "data-watch-out": "form", "aria-live": "polite" }),
    el("h3", { text: "我的规则" }),
    el("div", { "data-watch-rules": true }),
    el("h3", { text: "最近匹配" }),
    el("div", { "data-watch-inbox": true }));
  return [view.root];
}

function ruleForm() {
  const sources = Object.entries(LABELS.source ?? {}).map(([id, name]) =>
    el("label", { class: "check" }, el("input", { type: "checkbox", name: "sources", value: id }), ` ${name}`));
  return el("form", { "data-submit": "watch-save", "data-watch-form": true },
    el("input", { type: "hidden", name: "id", value: "" }),
    field("关注的词", el("input", { type: "text", name: "query", required: true, maxlength: "200", placeholder: "例如：发票 对账 -招聘" })),
    field("规则名称", el("input", { type: "text", name: "name", maxlength: "40", placeholder: "留空就用关注的词" })),
    el("details", {}, el("summary", { text: "只看这些来源（不选＝全部来源）" }), el("div", { class: "source-grid" }, ...sources)),
    el("div", { class: "button-row" },
      field("付费线索", el("select", { name: "min_money" }, ...options(MONEY_CHOICES))),
      field("最低分", el("input", { type: "number", name: "min_score", min: "0", max: "100", value: "0" })),
      field("地区", el("select", { name: "region" }, ...options(REGION_CHOICES))),
      field("提醒方式", el("select", { name: "delivery" }, ...options(Object.entries(DELIVERY))))),
    el("label", { class: "check" }, el("input", { type: "checkbox", name: "enabled", checked: true }), " 启用"),
    el("div", { class: "button-row" },
      el("button", { type: "submit", class: "primary-button", text: "保存规则" }),
      el("button", { type: "button", class: "secondary-button", "data-action": "watch-try", "data-busy-text": "正在找…", text: "试一下" }),
      el("button", { type: "button", class: "link-button", "data-action": "watch-new", text: "清空，写新规则" })));
}

function ruleOf(form) {
  const f = form.elements;
  return {
    id: Number(f.id.value) || undefined,
    name: f.name.value.trim(),
    query: f.query.value.trim(),
    sources: [...form.querySelectorAll("[name=sources]:checked")].map((box) => box.value),
    min_money: f.min_money.value,
    min_score: Number(f.min_score.value) || 0,
    region: f.region.value,
    delivery: f.delivery.value,
    enabled: f.enabled.checked,
  };
}

function editRule(rule) {
  const form = $("[data-watch-form]", view.root);
  const f = form.elements;
  f.id.value = rule?.id ?? "";
  f.query.value = rule?.query ?? "";
  f.name.value = rule?.name ?? "";
  f.min_money.value = rule?.min_money ?? "";
  f.min_score.value = rule?.min_score ?? 0;
  f.region.value = rule?.region ?? "";
  f.delivery.value = rule?.delivery ?? "instant";
  f.enabled.checked = rule?.enabled ?? true;
  for (const box of form.querySelectorAll("[name=sources]")) box.checked = (rule?.sources ?? []).includes(box.value);
  out("form").replaceChildren(rule ? message(`正在编辑「${rule.name}」，改完点保存规则。`) : "");
  f.query.focus();
}

function channelNote(answer) {
  if (!answer.owner) return message("你的规则只进下面的「最近匹配」和订阅地址（RSS 阅读器可订阅），不会替你往外发消息。");
  const hour = `${answer.digest_hour || 9} 点`;
  if (!answer.channel) return message(`还没设置通知方式：匹配只进「最近匹配」。在「通知」里填 Webhook 或邮箱后，即时规则一分钟内发给你，每日摘要每天 ${hour}发。`, "info");
  return message(`匹配会通过${answer.channel === "webhook" ? " Webhook" : "邮件"}发给你：即时规则一分钟内，每日摘要每天 ${hour}（只在有新匹配时）。`, "ok");
}

function deliveryText(rule) {
  const parts = [DELIVERY[rule.delivery] ?? rule.delivery, rule.enabled ? "" : "已停用"];
  parts.push(rule.last_sent_at ? `上次发送 ${rule.last_sent_at}` : "还没发送过");
  return parts.filter(Boolean).join(" · ");
}

function ruleRow(rule, answer) {
  const feed = new URL(rule.feed_path, location.href).href;
  const box = el("li", { class: "watch-rule", "data-rule": rule.id },
    el("div", { class: "watch-rule-head" }, el("strong", { text: rule.name }),
      rule.unread ? el("span", { class: "count-badge", "aria-label": `${rule.unread} 条未读`, text: String(rule.unread) }) : null),
    el("div", { class: "muted small" }, el("code", { text: rule.query }), ` · ${deliveryText(rule)}`),
    rule.last_error ? message(`上次失败：${rule.last_error}`, "error") : null,
    el("details", {}, el("summary", { text: "订阅地址（Atom）" }), el("code", { class: "feed-address", text: feed }),
      el("p", { class: "muted small", text: answer.owner ? "在本机的阅读器里订阅；其他设备要带上手机访问码。" : "地址里带有这条规则的密钥，只发给你信任的阅读器。" })),
    el("div", { class: "button-row" },
      el("button", { type: "button", class: "secondary-button", "data-action": "watch-edit", "data-rule": rule.id, text: "编辑" }),
      rule.unread ? el("button", { type: "button", class: "secondary-button", "data-action": "watch-read", "data-rule": rule.id, text: "标为已读" }) : null,
      el("button", { type: "button", class: "link-button", "data-action": "watch-delete", "data-rule": rule.id, "data-busy-text": "删除中…", text: "删除" })));
  return box;
}

function inboxRow(item) {
  const title = item.title || "（无标题）";
  return el("li", { class: item.read ? "watch-match" : "watch-match unread" },
    outLink(item.url, title) ?? el("span", { text: title }),
    el("div", { class: "muted small", text: [item.rule_name, item.platform, label("money", item.money_level, "无付费线索"), item.matched_at].filter(Boolean).join(" · ") }));
}

const rules = { list: [], polling: false };

export async function loadRules() {
  if (!view.root) return;
  try {
    const [answer, inbox] = await Promise.all([api("/api/watch/rules"), api("/api/watch/inbox")]);
    rules.list = answer.rules ?? [];
    $("[data-watch-channel]", view.root).replaceChildren(channelNote(answer));
    $("[data-watch-rules]", view.root).replaceChildren(rules.list.length
      ? el("ul", { class: "watch-list" }, ...rules.list.map((rule) => ruleRow(rule, answer)))
      : message(`还没有规则：在上面写下关注的词，点「试一下」看看库里现在能匹配到什么，再保存（最多 ${answer.max_rules ?? 50} 条）。`));
    const items = (inbox.items ?? []).slice(0, 20);
    $("[data-watch-inbox]", view.root).replaceChildren(items.length
      ? el("ul", { class: "watch-list" }, ...items.map(inboxRow))
      : message("还没有匹配：新信号入库时，符合规则的会出现在这里。"));
    showBadge(inbox.unread ?? 0);
  } catch (err) {
    $("[data-watch-rules]", view.root).replaceChildren(failure(err, "刷新本页再试。"));
  }
}

function showBadge(unread) {
  const badge = document.querySelector("[data-watch-badge]");
  if (!badge) return;
  badge.hidden = !unread;
  badge.textContent = `提醒 ${unread}`;
  badge.setAttribute("aria-label", `${unread} 条未读提醒`);
}

async function refreshBadge() {
  try {
    showBadge((await api("/api/watch/inbox")).unread ?? 0);
  } catch {
    // The badge only says what it knows; the next poll tries again.
  }
}

// Keeps the navigation's badge current while the page is open.
export function startBadge() {
  refreshBadge();
  if (rules.polling) return;
  rules.polling = true;
  setInterval(() => document.visibilityState === "visible" && refreshBadge(), BADGE_POLL_MS);
}

const ruleById = (button) => rules.list.find((rule) => String(rule.id) === button.dataset.rule);

export const submits = {
  "watch-save": (form) => busy(form.querySelector("[type=submit]"), () => fill(out("form"), async () => {
    const answer = await api("/api/watch/rules", ruleOf(form));
    editRule(null);
    await loadRules();
    return message(`已保存「${answer.rule.name}」：从现在起入库的信号都会和它比对。`, "ok");
  }, "按提示改一下规则再保存。")),
};

export const actions = {
  "watch-try": (b) => busy(b, () => fill(out("form"), async () => {
    const answer = await api("/api/watch/rules/test", ruleOf($("[data-watch-form]", view.root)));
    if (!answer.count) return message("库里现在没有能匹配的信号。保存后，以后入库的信号匹配了就会提醒你。");
    return [message(`库里现在有 ${answer.count} 条会匹配${answer.count > answer.signals.length ? `，先看分数最高的 ${answer.signals.length} 条` : ""}：`, "ok"),
      el("ol", { class: "watch-list" }, ...answer.signals.map((sig) => el("li", {}, outLink(sig.url, sig.title || "（无标题）") ?? el("span", { text: sig.title || "（无标题）" }),
        el("span", { class: "muted small", text: ` · ${sig.platform || label("source", sig.source, "其他来源")} · ${sig.signal_score} 分` }))))];
  }, "按提示改一下关注的词再试。")),
  "watch-new": () => editRule(null),
  "watch-edit": (b) => editRule(ruleById(b)),
  "watch-read": (b) => busy(b, () => fill(out("form"), async () => {
    await api("/api/watch/inbox/read", { rule_id: Number(b.dataset.rule) });
    await loadRules();
    return null;
  }, "刷新本页再试。")),
  "watch-delete": (b) => busy(b, () => fill(out("form"), async () => {
    const rule = ruleById(b);
    await api("/api/watch/rules/delete", { id: Number(b.dataset.rule) });
    await loadRules();
    return message(`已删除「${rule?.name ?? "规则"}」。`, "ok");
  }, "刷新本页再试。")),
};
