// 今日: the daily conclusion, hot topics with their ideas, ideas from a live web search, interest
// intel and the AI news brief.
import { api } from "../api.js";
import { $, busy, el, fill, message, outLink, section } from "../dom.js";
import { firstPartyDaily } from "../first_party.js";
import { REGION_LABELS, cut } from "../format.js";
import { markdown } from "../markdown.js";

// The AI news brief is rebuilt in the background; the page asks again a few times meanwhile.
const AI_POLL_MS = 4000;
const AI_POLLS = 5;

const view = { root: null, loaded: false, hotRegion: "cn", hot: null, aiPolls: 0 };

const box = (name) => $(`[data-today="${name}"]`, view.root);
const refresh = (name, text) =>
  el("button", { type: "button", class: "secondary-button", "data-action": `today-${name}`, "data-busy-text": "处理中…", text });

export function mount(root) {
  view.root = root;
  root.append(
    el("div", { class: "columns" },
      el("div", { class: "stack" },
        section("今日雷达结论", el("div", { "data-today": "daily" }), el("div", { class: "button-row" },
          refresh("daily", "重新分析"), refresh("deep", "深度分析（用模型）")), el("div", { "data-today": "deep" })),
        section("今日热点", el("div", { class: "segmented", role: "group", "aria-label": "地区" },
          ...Object.entries(REGION_LABELS).map(([id, label]) =>
            el("button", { type: "button", "data-action": "hot-region", "data-region": id, "aria-pressed": String(id === "cn"), text: label }))),
        el("div", { "data-today": "hot" })),
        section("联网找机会", el("p", { class: "muted small", text: "按关键词现搜网页，把搜到的需求整理成机会点子（不存进机会库）。" }),
          el("form", { class: "filters", "data-submit": "web-cards" },
            el("label", { class: "inline-field grow" }, el("span", { class: "sr-only", text: "关键词" }),
              el("input", { type: "search", name: "keywords", maxlength: "200", placeholder: "关键词，逗号分隔；留空用领域模板的关键词" })),
            el("button", { type: "submit", class: "primary-button", "data-busy-text": "搜索中…", text: "联网找机会" })),
          el("div", { "data-today": "web" }))),
      el("div", { class: "stack" },
        section("兴趣情报", el("form", { "data-submit": "intel-save" }, el("div", { "data-today": "modules", class: "module-grid" }),
          el("label", { class: "field" }, el("span", { text: "额外关键词" }), el("input", { type: "text", name: "extra", maxlength: "200" })),
          el("label", { class: "check" }, el("input", { type: "checkbox", name: "auto_scan" }), " 每 6 小时按兴趣自动扫描"),
          el("div", { class: "button-row" }, el("button", { type: "submit", class: "primary-button", text: "保存兴趣" }),
            refresh("analyze", "分析所选模块"), refresh("collect", "按兴趣采集"))),
        el("div", { "data-today": "intel" })),
        section("AI 情报速览", el("div", { "data-today": "ai" }), refresh("ai", "后台刷新")))),
  );
}

export function show() {
  if (view.loaded) return;
  view.loaded = true;
  loadDaily(false);
  loadHot();
  loadIntel();
  loadAi(false);
}

const into = (name, work, hint) => fill(box(name), work, hint);

function project(p, index) {
  const sources = (p.sources ?? []).map((s) => outLink(s.url, cut(s.title || "来源", 30))).filter(Boolean);
  return el("article", { class: "project" },
    el("h3", { text: `${index + 1}. ${p.name ?? ""}` }),
    el("p", { text: p.why ?? "" }),
    el("dl", { class: "facts" }, el("dt", { text: "适合谁" }), el("dd", { text: p.persona || "—" }),
      el("dt", { text: "定价" }), el("dd", { text: p.pricing || "—" }), el("dt", { text: "第一步" }), el("dd", { text: p.first_step || "—" })),
    (p.solution ?? []).length ? el("ul", {}, ...p.solution.map((s) => el("li", { text: s }))) : null,
    sources.length ? el("p", { class: "small" }, "来源：", ...sources.flatMap((a, i) => (i ? [" · ", a] : [a]))) : null);
}

function loadDaily(force) {
  return into("daily", async () => {
    const daily = await api(`/api/daily${force ? "?refresh=1" : ""}`);
    const projects = daily.projects ?? [];
    return [
      el("p", { class: "muted small", text: `生成于 ${daily.generated_at ?? "—"}` }),
      daily.reflection ? el("p", { class: "note", text: daily.reflection }) : null,
      daily.new_rising?.length
        ? el("p", { class: "note", "data-new-rising": true }, "新上升：", el("a", { href: "#/trends", text: daily.new_rising.join("、") }))
        : null,
      daily.new_gaps?.length
        ? el("p", { class: "note", "data-new-gaps": true }, "新的市场空白：", el("a", { href: "#/trends",
          text: daily.new_gaps.map((card) => `「${card.name}」${card.label}`).join("；") }))
        : null,
      // Rotation has its own reflection above; this only says that the top has stayed.
      !daily.rotated && daily.same_days > 0 ? el("p", { class: "muted small", text: `同一方向已连续 ${daily.same_days} 次排第一。` }) : null,
      firstPartyDaily(daily.first_party),
      ...(projects.length ? projects.map(project) : [el("p", { class: "empty", text: "今天还没有可推荐的方向：先跑一次扫描。" })]),
    ];
  }, "点重新分析再试。");
}

function renderHot() {
  const hot = view.hot ?? {};
  const items = hot[view.hotRegion] ?? [];
  const ideas = (hot.ideas ?? []).filter((idea) => (idea.region || "intl") === view.hotRegion);
  return [
    el("ol", { class: "compact-list" }, ...items.map((item) =>
      el("li", {}, outLink(item.url, item.title) ?? el("span", { text: item.title }), el("span", { class: "muted small", text: ` ${item.source ?? ""}` })))),
    items.length ? null : el("p", { class: "empty", text: "这个地区暂时没有热点。" }),
    ideas.length ? el("h3", { text: "可以做的点子" }) : null,
    ...ideas.map((idea) => el("div", { class: "idea" }, el("strong", { text: idea.project ?? "" }),
      el("p", { class: "small", text: `${idea.who ?? ""} · ${idea.pricing ?? ""}` }), el("p", { class: "small muted", text: `第一步：${idea.first ?? ""}` }))),
  ];
}

function loadHot() {
  return into("hot", async () => {
    view.hot = await api("/api/intel/hot");
    return renderHot();
  }, "稍后刷新本页再看。");
}

function loadIntel() {
  return into("intel", async () => {
    const intel = await api("/api/intel");
    renderModules(intel.modules ?? [], intel.selected ?? [], intel.extra ?? "", intel.auto_scan);
    return briefOf(intel.brief);
  }, "稍后再试。");
}

function renderModules(modules, selected, extra, autoScan) {
  const form = box("modules").closest("form");
  box("modules").replaceChildren(...modules.map((m) =>
    el("label", { class: "source" }, el("input", { type: "checkbox", name: "modules", value: m.id, checked: selected.includes(m.id) }),
      el("span", { class: "source-text" }, el("span", { class: "source-name", text: `${m.icon ?? ""} ${m.name ?? m.id}` }),
        el("span", { class: "source-desc", text: m.desc ?? "" })))));
  form.elements.extra.value = extra;
  form.elements.auto_scan.checked = autoScan === true;
}

function briefOf(brief) {
  const modules = brief?.modules ?? [];
  if (!modules.length) return el("p", { class: "empty", text: "勾选几个兴趣模块并保存，这里会按模块整理信号。" });
  return modules.map((m) => el("div", { class: "idea" }, el("strong", { text: `${m.icon ?? ""} ${m.name ?? ""}（${m.count ?? 0} 条）` }),
    (m.core ?? []).length
      ? el("ul", {}, ...m.core.map((s) => el("li", { class: "small", text: cut(s.pain_zh || s.pain || s.quote || s.title, 100) })))
      : el("p", { class: "muted small", text: "还没有相关信号：按兴趣采集一次试试。" })));
}

function chosen() {
  const form = box("modules").closest("form");
  return { modules: [...form.querySelectorAll("[name=modules]:checked")].map((b) => b.value), extra: form.elements.extra.value };
}

async function saveIntel(form) {
  await busy(form.querySelector("[type=submit]"), () => into("intel", async () => {
    const answer = await api("/api/intel/interests", { ...chosen(), auto_scan: form.elements.auto_scan.checked });
    return message(`已保存 ${answer.selected?.length ?? 0} 个兴趣模块，自动扫描${answer.auto_scan ? "已开启" : "已关闭"}。`, "ok");
  }, "再点一次保存。"));
}

function loadAi(force) {
  return into("ai", async () => {
    const answer = await api(force ? "/api/intel/ai/refresh" : "/api/intel/ai", force ? {} : undefined);
    const again = answer.building && view.aiPolls++ < AI_POLLS;
    if (again) setTimeout(() => loadAi(false), AI_POLL_MS);
    const brief = answer.brief ?? {};
    const items = answer.items ?? [];
    return [
      again ? message("正在后台刷新，几秒后自动更新。", "wait") : null,
      answer.building && !again ? message("后台还没有整理完：过一会儿点「后台刷新」再看。", "info") : null,
      brief.summary ? markdown(brief.summary) : null,
      el("ol", { class: "compact-list" }, ...items.slice(0, 12).map((item) =>
        el("li", {}, outLink(item.url, item.title) ?? el("span", { text: item.title }), el("span", { class: "muted small", text: ` ${item.source ?? ""}` })))),
      !brief.summary && !items.length && !answer.building ? el("p", { class: "empty", text: "还没有 AI 情报：点后台刷新。" }) : null,
    ];
  }, "稍后点后台刷新再试。");
}

// One idea; when several pages came to it, each of them as a source.
function webCard(card) {
  const sources = card.sources ?? [];
  return el("div", { class: "idea" }, outLink(card.url, card.name) ?? el("strong", { text: card.name ?? "" }),
    sources.length > 1
      ? el("ul", { class: "small idea-sources", "aria-label": `${sources.length} 个来源` }, ...sources.slice(0, 5).map((s) =>
        el("li", {}, outLink(s.url, cut(s.title || s.url, 60)) ?? el("span", { text: cut(s.title, 60) }))))
      : card.one_liner ? el("p", { class: "small", text: card.one_liner }) : null,
    el("p", { class: "small", text: `${card.persona ?? ""} · ${card.pricing ?? ""}` }),
    el("p", { class: "small muted", text: `第一步：${card.first_step ?? ""}（${card.source ?? ""}）` }));
}

async function findWebCards(form) {
  const query = form.elements.keywords.value.trim();
  await busy(form.querySelector("button"), () => into("web", async () => {
    const answer = await api(`/api/opps/live${query ? `?keywords=${encodeURIComponent(query)}` : ""}`);
    const words = (answer.keywords ?? []).join("、");
    const sides = [["cn", "国内"], ["intl", "国外"]].filter(([side]) => (answer[side] ?? []).length);
    if (!sides.length) return el("p", { class: "empty", text: `按「${words}」没有搜到可用的需求：换几个更具体的关键词再试。` });
    return [
      message(`按「${words}」找到 ${(answer.cards ?? []).length} 个机会点子。`, "ok"),
      ...sides.flatMap(([side, label]) => [el("h3", { text: label }), ...answer[side].map(webCard)]),
    ];
  }, "检查网络后再试。"));
}

export const actions = {
  "today-daily": (button) => busy(button, () => loadDaily(true)),
  "today-deep": (button) => busy(button, () => into("deep", async () => {
    const answer = await api("/api/daily/deep");
    return [markdown(answer.analysis), el("p", { class: "muted small", text: `模型：${answer.model ?? "—"} · 热点 ${answer.hot_count ?? 0} 条` })];
  }, "可以先在设置里连接模型。")),
  "today-analyze": (button) => busy(button, () => into("intel", async () => {
    const answer = await api("/api/intel/analyze", chosen());
    return [answer.analysis ? markdown(answer.analysis) : el("p", { class: "empty", text: "所选模块还没有足够的信号可分析。" }), briefOf(answer.brief)];
  }, "稍后再试。")),
  "today-collect": (button) => busy(button, () => into("intel", async () => {
    const answer = await api("/api/intel/collect", chosen());
    const text = answer.queued ? answer.message : `已开始按兴趣采集（${(answer.keywords ?? []).length} 个关键词），进度在扫描页查看。`;
    return [message(text, "ok"), el("a", { href: "#/scan", text: "去扫描页看进度" })];
  }, "检查兴趣模块后再试。")),
  "today-ai": (button) => {
    view.aiPolls = 0;
    return busy(button, () => loadAi(true));
  },
  "hot-region": (button) => {
    view.hotRegion = button.dataset.region;
    for (const b of view.root.querySelectorAll("[data-action=hot-region]")) b.setAttribute("aria-pressed", String(b === button));
    box("hot").replaceChildren(...renderHot().filter(Boolean));
  },
};
export const submits = { "intel-save": saveIntel, "web-cards": findWebCards };
