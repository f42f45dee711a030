// 机会卡 detail: the scorecard as a chart with its gates, the verdict and grade explained, evidence,
// status and notes, competitors and prices, red team, launch kit, landing page with its leads and
// experiment.
import { Chart, RadarController, RadialLinearScale, PointElement, LineElement, Filler, Tooltip } from "/static/assets/vendor/chart.js/chart.js";
import { ApiError, api, failureText } from "../api.js";
import { $, busy, el, fill, message, outLink, section } from "../dom.js";
import { CARD_STATUS, GRADE_LABELS, MONEY_LABELS, SCORE_KEYS, VERDICT_LABELS, cardName, cut, score, verdictOf } from "../format.js";
import { markdown } from "../markdown.js";
import { firstPartyBlock, firstPartyChip } from "../first_party.js";
import { gapBadge } from "../market_gaps.js";
import { cardTrend, fillCardTrends } from "../sparkline.js";
import { findCard, loadBoot, loadTrends, state } from "../state.js";
import { noteFocus, voteButtons } from "../usage.js";

Chart.register(RadarController, RadialLinearScale, PointElement, LineElement, Filler, Tooltip);

const view = { root: null, id: "", chart: null };

export function mount(root) {
  view.root = root;
}

export async function show(id) {
  view.id = id;
  view.chart?.destroy();
  view.chart = null;
  const listed = findCard(id);
  if (listed) {
    draw(listed, null);
    return;
  }
  // A card of an earlier list, or one the radar does not list now, is read from the store.
  view.root.replaceChildren(el("p", { class: "muted", role: "status", text: "正在读取这张机会卡…" }));
  try {
    const { opportunity } = await api(`/api/opportunity?id=${encodeURIComponent(id)}`);
    if (view.id === id) draw(opportunity, "这张卡不在当前的机会卡列表里（来自较早的一版或已放弃）；改状态、写笔记或做实验后，它会保留在雷达上。");
  } catch (err) {
    if (view.id !== id) return;
    const missing = err instanceof ApiError && err.status === 404;
    view.root.replaceChildren(el("section", { class: "card" },
      el("h2", { text: missing ? "没有找到这张机会卡" : "这张机会卡暂时打不开" }),
      el("p", { text: missing ? "库里没有这个编号的卡：链接可能抄错了。回到雷达看看当前的机会卡。" : failureText(err, "请刷新本页再试。") }),
      el("a", { href: "#/radar", text: "回到雷达" })));
  }
}

function draw(card, note) {
  view.root.replaceChildren(...[
    el("p", {}, el("a", { href: "#/radar", text: "← 回到雷达" })),
    note ? el("p", { class: "sample-note", text: note }) : null,
    el("div", { class: "columns" },
      el("div", { class: "stack" }, overview(card), firstPartyBlock(card), evidence(card), plan(card)),
      el("div", { class: "stack" }, workflow(card), experiment(card), tools(card))),
  ].filter(Boolean));
  drawChart(card);
  fillCardTrends(view.root, loadTrends());
  noteFocus("opportunity", cardName(card));
}

const firstEvidenceUrl = (card) => (Array.isArray(card.evidence) ? card.evidence : []).find((e) => e?.url)?.url ?? "";

function overview(card) {
  const verdict = verdictOf(card);
  const reasons = Array.isArray(card.gate_reasons) ? card.gate_reasons : [];
  const lifted = Array.isArray(card.first_party_reasons) ? card.first_party_reasons : [];
  return el(
    "section",
    { class: "card", "aria-labelledby": "card-title" },
    el("div", { class: "opp-head" },
      el("span", { class: `grade grade-${GRADE_LABELS[card.grade] ? card.grade : "none"}`, text: card.grade || "—" }),
      el("h2", { id: "card-title", text: cardName(card) })),
    card.one_liner_zh ? el("p", { class: "one-liner", text: card.one_liner_zh }) : null,
    el("p", { class: "meta" },
      el("span", { class: `verdict verdict-${VERDICT_LABELS[verdict] ? verdict : "unknown"}`, text: card.verdict_label || VERDICT_LABELS[verdict] || "待定" }),
      el("span", { text: `总分 ${score(card.total)}` }),
      el("span", { text: GRADE_LABELS[card.grade] ?? "未定级" }),
      el("span", { text: MONEY_LABELS[card.money_level] ?? "无付费线索" }),
      firstPartyChip(card),
      card.kept ? el("span", { class: "chip", text: "已保留" }) : null,
      card.sample ? el("span", { class: "chip", text: "示例" }) : null,
      card.unread_leads ? el("span", { class: "chip", text: `${card.unread_leads} 条新留资` }) : null,
      cardTrend(card),
      gapBadge(card)),
    el("p", { class: "small" }, "这张卡对你", voteButtons(cardName(card), firstEvidenceUrl(card))),
    el("div", { class: "chart-box" }, el("canvas", { "data-score-chart": true, role: "img",
      "aria-label": `八项评分：${SCORE_KEYS.map(([key, label]) => `${label} ${card.scores?.[key] ?? "—"}`).join("，")}` })),
    el("table", { class: "scores" },
      el("caption", { class: "sr-only", text: "八项评分与权重" }),
      el("thead", {}, el("tr", {}, el("th", { text: "维度" }), el("th", { text: "权重" }), el("th", { text: "分数" }), el("th", { text: "说明" }))),
      el("tbody", {}, ...SCORE_KEYS.map(([key, label, weight]) =>
        el("tr", {}, el("td", { text: label }), el("td", { text: `${weight}%` }), el("td", { text: card.scores?.[key] ?? "—" }),
          el("td", { class: "muted", text: card.score_notes?.[key] ?? "" }))))),
    el("h3", { text: "裁决说明" }),
    el("p", { text: `${card.verdict_reason_zh || "按八项加权总分给出基础裁决，再由下面的关卡只往更谨慎的方向调整。"} 等级跟裁决绑定：立刻做的卡不会是 C。` }),
    lifted.length ? el("ul", { class: "gates first-party-reasons" }, ...lifted.map((reason) => el("li", { text: reason }))) : null,
    reasons.length
      ? el("ul", { class: "gates" }, ...reasons.map((reason) => el("li", { text: reason })))
      : el("p", { class: "muted", text: "没有触发任何关卡。" }),
  );
}

function drawChart(card) {
  const canvas = $("[data-score-chart]", view.root);
  const css = getComputedStyle(document.documentElement);
  const color = (name) => css.getPropertyValue(name).trim();
  view.chart = new Chart(canvas, {
    type: "radar",
    data: {
      labels: SCORE_KEYS.map(([, label]) => label),
      datasets: [{ label: "评分", data: SCORE_KEYS.map(([key]) => Number(card.scores?.[key]) || 0),
        borderColor: color("--accent"), backgroundColor: `${color("--accent")}33`, pointBackgroundColor: color("--accent") }],
    },
    options: {
      animation: false,
      maintainAspectRatio: false,
      scales: { r: { min: 0, max: 10, ticks: { stepSize: 2, color: color("--muted"), backdropColor: "transparent" },
        grid: { color: color("--border") }, angleLines: { color: color("--border") }, pointLabels: { color: color("--text") } } },
      plugins: { legend: { display: false } },
    },
  });
}

function evidence(card) {
  const items = Array.isArray(card.evidence) ? card.evidence : [];
  return section("公开证据（抓取）",
    items.length
      ? el("ol", { class: "evidence" }, ...items.map((item) =>
        el("li", {}, el("q", { text: cut(item.quote, 240) }), " ", outLink(item.url, "原文 ↗"),
          item.added_by_user ? el("span", { class: "chip", text: "手动关联" }) : null)))
      : el("p", { class: "empty", text: "这张卡还没有证据：在雷达的信号上点「关联到机会卡」。" }));
}

function plan(card) {
  const facts = [
    ["目标用户", card.persona_zh], ["痛点", card.pain_zh], ["定价", card.pricing?.price_points],
    ["MVP", card.solution?.mvp_scope_zh || card.mvp_zh], ["前 10 个客户", card.gtm?.first_10_zh || card.first_customers],
    ["48 小时验证", card.validation_experiment?.plan_48h], ["通过标准", card.validation_experiment?.pass_threshold],
  ].filter(([, value]) => value);
  const rivals = Array.isArray(card.existing_solutions) ? card.existing_solutions : [];
  return section("方案与竞品",
    el("dl", { class: "facts" }, ...facts.flatMap(([label, value]) => [el("dt", { text: label }), el("dd", { text: String(value) })])),
    el("h3", { text: "已有方案与价格" }),
    rivals.length
      ? el("ul", {}, ...rivals.map((r) => el("li", {}, outLink(r.url, r.name || "未命名") ?? el("span", { text: r.name || "未命名" }),
        r.price ? el("span", { class: "chip", text: r.price }) : null, r.weakness ? el("span", { class: "muted", text: ` ${r.weakness}` }) : null)))
      : el("p", { class: "muted", text: "卡上没有记录竞品。" }),
    el("button", { type: "button", class: "secondary-button", "data-action": "card-competitors", "data-busy-text": "查价中…", text: "联网查竞品价格" }),
    el("div", { "data-card-out": "competitors" }));
}

function workflow(card) {
  const status = el("select", { "data-card-status": true, id: "card-status" }, ...CARD_STATUS.map((s) => el("option", { value: s, text: s })));
  status.value = CARD_STATUS.includes(card.status) ? card.status : "待验证";
  return el("section", { class: "card", "aria-labelledby": "workflow-title" },
    el("h2", { id: "workflow-title", text: "状态与笔记" }),
    el("form", { "data-submit": "card-status" },
      el("label", { class: "field", for: "card-status" }, el("span", { text: "状态（待验证 → 验证中 → 已开工 / 已放弃）" }), status),
      el("label", { class: "field" }, el("span", { text: "笔记" }),
        el("textarea", { rows: "4", "data-card-notes": true, text: card.notes ?? "" })),
      el("button", { type: "submit", class: "primary-button", text: "保存" })),
    el("div", { "data-card-out": "status" }));
}

function experiment(card) {
  const saved = state.boot?.experiments?.[card.id] ?? {};
  const steps = Array.isArray(saved.steps) ? saved.steps.join("\n") : "";
  const input = (name, value, type = "number") => el("input", { type, min: "0", name, value: value ?? 0 });
  const result = el("select", { name: "result" }, ...[["pending", "进行中"], ["pass", "通过"], ["fail", "未通过"]].map(([v, t]) => el("option", { value: v, text: t })));
  result.value = saved.result || "pending";
  return el("section", { class: "card", "aria-labelledby": "exp-title" },
    el("h2", { id: "exp-title", text: "验证实验" }),
    saved.started_at ? el("p", { class: "muted small", text: `开始于 ${saved.started_at}，最近更新 ${saved.updated_at ?? ""}` }) : null,
    el("form", { "data-submit": "card-experiment" },
      el("label", { class: "field" }, el("span", { text: "步骤（一行一步）" }), el("textarea", { name: "steps", rows: "3", text: steps })),
      el("div", { class: "field-row" },
        el("label", { class: "field" }, el("span", { text: "回复数" }), input("replies", saved.replies)),
        el("label", { class: "field" }, el("span", { text: "预付数" }), input("prepays", saved.prepays)),
        el("label", { class: "field" }, el("span", { text: "结果" }), result)),
      el("label", { class: "field" }, el("span", { text: "备注" }), el("input", { type: "text", name: "note", value: saved.note ?? "" })),
      el("button", { type: "submit", class: "secondary-button", text: "保存实验" })),
    el("div", { "data-card-out": "experiment" }));
}

function tools(card) {
  return el("section", { class: "card", "aria-labelledby": "tools-title" },
    el("h2", { id: "tools-title", text: "红队、素材与落地页" }),
    el("div", { class: "button-row" },
      el("button", { type: "button", class: "secondary-button", "data-action": "card-redteam", "data-busy-text": "分析中…", text: "AI 红队找茬" }),
      el("button", { type: "button", class: "secondary-button", "data-action": "card-assets", "data-busy-text": "生成中…", text: "生成卖点素材" }),
      el("a", { class: "secondary-button", href: `/l/${encodeURIComponent(card.id)}`, target: "_blank", rel: "noopener", text: "打开验证落地页 ↗" }),
      el("button", { type: "button", class: "secondary-button", "data-action": "card-leads", "data-busy-text": "读取中…", text: "落地页留资" })),
    el("div", { "data-card-out": "tools" }));
}

const out = (name) => $(`[data-card-out="${name}"]`, view.root);

const run = (button, name, work, hint) => busy(button, () => fill(out(name), work, hint));

async function saveStatus(form) {
  await run(form.querySelector("button"), "status", async () => {
    const status = $("[data-card-status]", form).value;
    const notes = $("[data-card-notes]", form).value;
    const answer = await api("/api/opportunity/status", { id: view.id, status, notes });
    if (answer.ok === false) throw new Error("这张机会卡已不存在");
    await loadBoot();
    return message(`已保存：${status}。`, "ok");
  }, "可以再点一次保存。");
}

async function saveExperiment(form) {
  const data = new FormData(form);
  const payload = {
    opp_id: view.id,
    steps: String(data.get("steps")).split("\n").map((s) => s.trim()).filter(Boolean),
    replies: Number(data.get("replies")) || 0,
    prepays: Number(data.get("prepays")) || 0,
    result: data.get("result"),
    note: data.get("note"),
  };
  await run(form.querySelector("button"), "experiment", async () => {
    await api("/api/experiment/save", payload);
    await loadBoot();
    return message("实验已保存。", "ok");
  }, "检查回复数和预付数是数字后再保存。");
}

const VOTE_LABELS = { want: "想要", deposit: "愿意付定金" };

function leadItem(lead) {
  return el("li", {}, el("strong", { text: lead.contact || "（没留联系方式）" }),
    el("span", { class: "chip", text: VOTE_LABELS[lead.vote] ?? lead.vote ?? "想要" }),
    el("span", { class: "muted small", text: lead.created_at ?? "" }),
    lead.need ? el("p", { class: "small", text: lead.need }) : null);
}

export const actions = {
  "card-competitors": (button) => run(button, "competitors", async () => {
    const answer = await api("/api/opp/competitors", { opp_id: view.id });
    const items = answer.items ?? [];
    return [
      el("p", { class: "muted small", text: `${answer.note ?? ""}${answer.cached ? "（6 小时内的缓存）" : ""}` }),
      el("ul", {}, ...items.map((item) => el("li", {}, outLink(item.url, item.title || item.url) ?? el("span", { text: item.title }),
        el("span", { class: "chip", text: (item.price ?? []).join(" / ") })))),
      ...(answer.benchmarks ?? []).map((b) => el("p", { class: "small", text: `站内同类：${b.name} · ${b.price}` })),
    ];
  }, "稍后再查一次。"),
  "card-redteam": (button) => run(button, "tools", async () => {
    const answer = await api("/api/ai/redteam", { opp_id: view.id });
    return [el("p", { class: "chip", text: answer.mode === "ai" ? `AI：${answer.model}` : "规则版（AI 不可用）" }), markdown(answer.analysis)];
  }, "稍后再试，或先在设置里连接模型。"),
  "card-leads": (button) => run(button, "tools", async () => {
    const id = encodeURIComponent(view.id);
    const { leads = [], unread = 0 } = await api(`/api/landing/leads?opp_id=${id}`);
    if (!leads.length) return el("p", { class: "empty", text: "这张卡的落地页还没有人留资：把落地页发到目标用户常去的群里试试。" });
    const unseen = leads.filter((lead) => !Number(lead.seen)).map((lead) => String(lead.id));
    // Shown here, the new leads are read: the card's count goes back to zero.
    if (unseen.length) api("/api/landing/leads/seen", { ids: unseen }).then(loadBoot).catch(() => {});
    return [el("h3", { text: `落地页留资（${leads.length} 条${unread ? `，${unread} 条是新的` : ""}）` }),
      el("p", {}, outLink(`/api/landing/leads.csv?opp_id=${id}`, "下载留资 CSV", { download: true })),
      el("ul", { class: "file-list" }, ...leads.map(leadItem))];
  }, "稍后再试。"),
  "card-assets": (button) => run(button, "tools", async () => {
    const answer = await api("/api/assets", { opp_id: view.id });
    return [el("p", {}, outLink(answer.url, "下载卖点素材（Markdown）", { download: true })), markdown(answer.markdown)];
  }, "可以再点一次生成。"),
};
export const submits = { "card-status": saveStatus, "card-experiment": saveExperiment };
