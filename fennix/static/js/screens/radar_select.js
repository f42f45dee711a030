// The radar's signal rows as the keyboard and a selection see them: the current row (j/k to move,
// s to star, o to open the original post, x to tick it) and the rows ticked for a bulk action
// (star, a status, evidence of one card) in the bar above the list. A selection holds rows of the
// page on screen: turning the page or a new search clears it.
import { api, failureText, notReady } from "../api.js";
import { $, $$, busy, el, setMessage } from "../dom.js";
import { SIGNAL_STATUS, cardName, cut, number } from "../format.js";
import { cards } from "../state.js";

const view = { root: null, selected: new Set(), current: null, hooks: null };

const rows = () => $$("[data-signals] > li", view.root);
const rowOf = (id) => rows().find((li) => li.dataset.signal === id);
const say = (text, kind) => setMessage($("[data-msg='signals']", view.root), text, kind);

// The bar of bulk actions, shown while rows are ticked.
export function bulkBar() {
  const statuses = Object.entries(SIGNAL_STATUS).map(([value, text]) => el("option", { value, text }));
  const act = (action, text) => el("button", { type: "button", class: "secondary-button", "data-action": action, "data-busy-text": "处理中…", text });
  return el("div", { class: "bulk-bar", "data-bulk": true, role: "region", "aria-label": "批量操作", hidden: true },
    el("span", { class: "bulk-group" }, el("span", { class: "bulk-count", "data-bulk-count": true, role: "status" }),
      act("bulk-star", "☆ 收藏"), el("button", { type: "button", class: "link-button", "data-action": "bulk-clear", text: "取消选择" })),
    el("span", { class: "bulk-group" }, el("select", { "data-bulk-status": true, "aria-label": "批量设置的状态" }, statuses),
      act("bulk-status", "设为该状态")),
    el("span", { class: "bulk-group grow" }, el("select", { "data-bulk-card": true, "aria-label": "批量关联到的机会卡" }),
      act("bulk-link", "关联到这张卡")));
}

// The tick box of a row.
export const selectBox = (signal, heading) =>
  el("input", { type: "checkbox", class: "select-signal", "data-change": "select-signal", "data-id": signal.id,
    "aria-label": `选中：${cut(heading, 40)}` });

// REQUIRES: bulkBar() and the list are in `root`. hooks: `turn(by)` turns the page (a promise),
// `setStatus(ids, status)` shows new statuses on their rows, `linked(oppId, ids)` notes new
// evidence of a card.
export function attach(root, hooks) {
  view.root = root;
  view.hooks = hooks;
  // A row the keyboard brings into sight stops below the sticky filters, whatever their height.
  const tools = $("[data-list-tools]", root);
  new ResizeObserver(() => root.style.setProperty("--tools-h", `${tools.offsetHeight + 8}px`)).observe(tools);
}

function renderBar() {
  const bar = $("[data-bulk]", view.root);
  const n = view.selected.size;
  const opening = bar.hidden && n > 0;
  bar.hidden = n === 0;
  $("[data-bulk-count]", bar).textContent = `已选 ${number(n)} 条`;
  const all = $("[data-select-page]", view.root);
  const total = rows().length;
  all.checked = n > 0 && n === total;
  all.indeterminate = n > 0 && n < total;
  // The cards as they are when the bar opens.
  if (opening) $("[data-bulk-card]", bar).replaceChildren(...cards().map((card) => el("option", { value: card.id, text: cut(cardName(card), 30) })));
}

// Each new page: nothing selected, no current row.
export function listed() {
  view.selected.clear();
  view.current = null;
  renderBar();
}

function tick(id, on) {
  if (on) view.selected.add(id);
  else view.selected.delete(id);
  const box = rowOf(id)?.querySelector(".select-signal");
  if (box) box.checked = on;
}

function clearSelection() {
  for (const id of [...view.selected]) tick(id, false);
  renderBar();
}

function makeCurrent(li) {
  for (const row of rows()) {
    row.classList.toggle("current", row === li);
    if (row === li) row.setAttribute("aria-current", "true");
    else row.removeAttribute("aria-current");
  }
  view.current = li?.dataset.signal ?? null;
  if (!li) return;
  li.tabIndex = -1;
  li.focus({ preventScroll: true });
  li.scrollIntoView({ block: "nearest" });
}

// One row on (j) or back (k); past the page's end the next page's first row, before its start
// the last row of the page before.
async function move(by) {
  const list = rows();
  if (!list.length) return;
  const at = list.findIndex((li) => li.dataset.signal === view.current);
  const next = at < 0 ? (by > 0 ? 0 : list.length - 1) : at + by;
  if (next >= 0 && next < list.length) return makeCurrent(list[next]);
  if (await view.hooks.turn(by)) {
    const page = rows();
    makeCurrent(by > 0 ? page[0] : page[page.length - 1]);
  }
}

const current = () => (view.current ? rowOf(view.current) : null);

// The keys of the radar, with what the shortcut sheet says of them.
export const KEYS = [
  ["j", "下一条信号", () => move(1)],
  ["k", "上一条信号", () => move(-1)],
  ["s", "收藏或取消收藏当前信号", () => current()?.querySelector("[data-action='star-signal']")?.click()],
  ["o", "打开当前信号的原文", () => current()?.querySelector("a[target=_blank]")?.click()],
  ["x", "选中或取消选中当前信号（批量操作）", () => current()?.querySelector(".select-signal")?.click()],
];

async function bulkStatus(button, status) {
  const ids = [...view.selected];
  await busy(button, async () => {
    try {
      const answer = await api("/api/signals/status", { ids, status });
      view.hooks.setStatus(ids, status);
      clearSelection();
      const missing = answer.missing ? `（${answer.missing} 条已不存在）` : "";
      say(`已把 ${number(answer.changed)} 条信号标为${SIGNAL_STATUS[status] ?? status}${missing}。`, "ok");
    } catch (err) {
      say(failureText(err, "请稍后再试。"), notReady(err) ? "info" : "error");
    }
  });
}

async function bulkLink(button) {
  const ids = [...view.selected];
  const oppId = $("[data-bulk-card]", view.root).value;
  await busy(button, async () => {
    try {
      const answer = await api("/api/signals/link", { ids, opp_id: oppId });
      view.hooks.linked(oppId, ids);
      clearSelection();
      const card = cards().find((c) => String(c.id) === String(oppId));
      const already = answer.already_linked ? `，${answer.already_linked} 条本来就在` : "";
      say(`已把 ${number(answer.added)} 条信号关联到「${cut(cardName(card ?? {}), 30)}」${already}；这张卡现在有 ${number(answer.evidence_count)} 条证据。`, "ok");
    } catch (err) {
      say(failureText(err, "换一张卡再试。"), notReady(err) ? "info" : "error");
    }
  });
}

export const actions = {
  "bulk-star": (button) => bulkStatus(button, "starred"),
  "bulk-status": (button) => bulkStatus(button, $("[data-bulk-status]", view.root).value),
  "bulk-link": bulkLink,
  "bulk-clear": clearSelection,
};
export const changes = {
  "select-signal": (box) => {
    tick(box.dataset.id, box.checked);
    renderBar();
  },
  "select-page": (box) => {
    for (const li of rows()) tick(li.dataset.signal, box.checked);
    renderBar();
  },
};
