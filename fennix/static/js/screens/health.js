// 来源体检: which outside services answer from this network and, when one does not, why and
// what to do; "重新检查" starts a check and the table follows it until it ends.
import { api } from "../api.js";
import { $, el, failure, section } from "../dom.js";

const STATES = {
  ok: "正常",
  empty: "无内容",
  refused: "被拒绝",
  limited: "被限流",
  timeout: "超时",
  network: "网络不通",
  malformed: "格式异常",
  unconfigured: "未配置",
  failed: "出错",
  "": "未检查",
};
const KINDS = { source: "数据源", search: "搜索", model: "AI 模型", notify: "通知" };
const POLL_MS = 1000;

const view = { root: null, timer: 0 };
const box = (name) => $(`[data-health="${name}"]`, view.root);

export function mount(root) {
  view.root = root;
  root.append(section("来源体检",
    el("p", { class: "muted small", text: "每个来源只发一次最小的真实请求：看它能不能连上、有没有被拒绝或限流、格式有没有变。程序每天自动查一次，不会保存任何信号。" }),
    el("div", { class: "health-bar" },
      el("button", { type: "button", class: "primary-button", "data-action": "health-check", text: "重新检查" }),
      el("span", { class: "muted small", "data-health": "status", role: "status" })),
    el("div", { "data-health": "notice" }),
    el("div", { class: "table-scroll" },
      el("table", { class: "health-table" },
        el("thead", {}, el("tr", {}, ...["来源", "状态", "说明", "耗时", "上次正常", "最近 30 次"].map((h) => el("th", { scope: "col", text: h })))),
        el("tbody", { "data-health": "rows" })))));
}

export function show() {
  load();
}

const stateWord = (state) => STATES[state] ?? state;

function dots(history) {
  const counts = {};
  for (const state of history) counts[state] = (counts[state] ?? 0) + 1;
  const spoken = Object.entries(counts).map(([state, n]) => `${stateWord(state)} ${n} 次`).join("、");
  return el("span", { class: "health-dots", role: "img", "aria-label": history.length ? `最近 ${history.length} 次：${spoken}` : "还没有记录" },
    ...history.map((state) => el("span", { class: "health-dot", "data-state": state, title: stateWord(state) })));
}

function row(source) {
  const items = source.state === "ok" ? ` · ${source.items} 条` : "";
  return el("tr", { "data-source": source.id },
    el("th", { scope: "row" }, el("span", { text: source.name }), el("span", { class: "muted small health-kind", text: KINDS[source.kind] ?? source.kind })),
    el("td", {}, el("span", { class: "health-state", "data-state": source.state, text: stateWord(source.state) })),
    el("td", { class: "health-detail", text: source.detail }),
    el("td", { class: "small", "data-label": "耗时", text: source.checked_at ? `${source.latency_ms} 毫秒${items}` : "—" }),
    el("td", { class: "small", "data-label": "上次正常", text: source.last_ok_at || "—" }),
    el("td", { "data-label": "最近 30 次" }, dots(source.history ?? [])));
}

function render(answer) {
  const sources = answer.sources ?? [];
  box("rows").replaceChildren(...sources.map(row));
  const checked = sources.map((s) => s.checked_at).filter(Boolean).sort().at(-1);
  const failing = sources.filter((s) => s.state && s.state !== "ok").length;
  box("status").textContent = answer.running
    ? "正在检查…（所有来源同时检查，最多 30 秒）"
    : checked ? `上次检查：${checked}，${failing ? `${failing} 个有问题` : "全部正常"}` : "还没有检查过：点「重新检查」。";
  $("[data-action=health-check]", view.root).disabled = Boolean(answer.running);
}

async function load() {
  clearTimeout(view.timer);
  try {
    const answer = await api("/api/health/sources");
    render(answer);
    if (answer.running) view.timer = setTimeout(load, POLL_MS);
  } catch (err) {
    box("notice").replaceChildren(failure(err, "刷新本页后再试。"));
  }
}

export const actions = {
  "health-check": async (button) => {
    button.disabled = true;
    try {
      await api("/api/health/sources/check", {});
      box("notice").replaceChildren();
    } catch (err) {
      box("notice").replaceChildren(failure(err, "稍后再点一次「重新检查」。"));
    }
    await load();
  },
};
