// The radar's signal list as a search of the whole library (/api/signals/search): the words,
// the filters, the sort and a date range, one page of PAGE rows at a time (上一页 / 下一页, so
// the page never grows with the library), with the matched words marked and reposts of one
// complaint folded into their best row. The search lives in the address
// (#/radar?q=…&sort=…), so that a reload, the back button and a shared link keep it; 「导出 CSV」
// downloads every match of the current search.
import { api, failureText } from "../api.js";
import { $, el, setMessage } from "../dom.js";
import { number } from "../format.js";

const PAGE = 20;
const GROUP_SHOWN = 200;
// Typing searches once the keys pause this long; Enter and the other filters search at once.
const TYPING_PAUSE_MS = 120;
// The address keys, in the order they are written; each is a control of the list.
const FIELDS = ["q", "source", "region", "money", "status", "sort", "from", "to"];
const SORTS = { relevance: "相关度", date: "最新", score: "评分" };

const view = { root: null, draw: null, listed: null, ready: false, total: 0, offset: 0, found: new Map(), asked: 0, query: null, typing: 0 };

const control = (name) => $(`[data-search-${name}]`, view.root);

// The sort and date controls; the words and the other filters are the radar's own.
export function searchControls() {
  const date = (name, label) =>
    el("label", { class: "inline-field" }, el("span", { class: "muted small", text: label }),
      el("input", { type: "date", "data-change": "filter-signals", [`data-search-${name}`]: true }));
  return [
    el("label", { class: "inline-field" }, el("span", { class: "muted small", text: "排序" }),
      el("select", { "data-change": "filter-signals", "data-search-sort": true },
        ...Object.entries(SORTS).map(([value, text]) => el("option", { value, text })))),
    date("from", "从"),
    date("to", "到"),
  ];
}

// The pager under the list.
export function pager() {
  const step = (action, text) => el("button", { type: "button", class: "secondary-button", "data-action": action, "data-busy-text": "正在加载…", text });
  return el("nav", { class: "pager", "data-pager": true, "aria-label": "信号分页", hidden: true },
    step("signals-prev", "← 上一页"), el("span", { class: "muted small", "data-page-text": true }), step("signals-next", "下一页 →"));
}

// REQUIRES: the radar's controls and pager() are in `root`; `draw(signal)` makes a list item of
// a signal; `listed()` is told each time the list is drawn anew.
export function attach(root, draw, listed) {
  view.root = root;
  view.draw = draw;
  view.listed = listed;
  for (const [name, selector] of [["q", "[data-signal-search]"], ["source", "[data-filter-source]"],
    ["region", "[data-filter-region]"], ["money", "[data-filter-money]"], ["status", "[data-filter-status]"]])
    $(selector, root).setAttribute(`data-search-${name}`, "");
  const box = control("q");
  box.addEventListener("compositionend", () => typed());
  box.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    run({ unlessListed: true });
  });
}

// The words changed: a search once typing pauses. While an input method composes a word, the
// box holds its pinyin, and the search waits for the word itself.
export function typed(event) {
  clearTimeout(view.typing);
  if (event?.isComposing) return;
  view.typing = setTimeout(() => run({ unlessListed: true }), TYPING_PAUSE_MS);
}

// The signal as the search listed it, for the actions on its row.
export const foundSignal = (id) => view.found.get(id);

function fromAddress() {
  view.ready = true;
  const [, query = ""] = location.hash.split("?");
  const params = new URLSearchParams(query);
  for (const name of FIELDS) {
    const node = control(name);
    const value = params.get(name) ?? (name === "sort" ? "relevance" : "");
    if (node.tagName === "SELECT" && ![...node.options].some((o) => o.value === value)) {
      node.append(el("option", { value, text: value }));
    }
    node.value = value;
  }
}

function params() {
  const out = new URLSearchParams();
  for (const name of FIELDS) {
    const value = control(name).value.trim();
    if (value && !(name === "sort" && value === "relevance")) out.set(name, value);
  }
  return out;
}

// The address shows the search without a new history entry per keystroke.
function toAddress(query) {
  const hash = query ? `#/radar?${query}` : "#/radar";
  if (location.hash !== hash) history.replaceState(null, "", hash);
}

function snippetOf(signal) {
  const pieces = Array.isArray(signal.snippet) ? signal.snippet : [];
  if (!pieces.some((piece, i) => i % 2 === 1 && piece)) return null;
  return el("p", { class: "quote snippet" },
    ...pieces.map((piece, i) => (i % 2 ? el("mark", { text: piece }) : piece)));
}

function item(signal, { folded = true } = {}) {
  view.found.set(signal.id, signal);
  const node = view.draw(signal);
  const snippet = snippetOf(signal);
  if (snippet) {
    const quote = node.querySelector(".quote");
    if (quote) quote.replaceWith(snippet);
    else node.querySelector(".signal-title").after(snippet);
  }
  if (folded && signal.similar > 0) {
    node.querySelector(".meta").after(
      el("button", { type: "button", class: "link-button similar", "data-action": "show-similar",
        "data-group": signal.group_id, "aria-expanded": "false", text: `另有 ${signal.similar} 条相似` }));
  }
  return node;
}

function countText(total, query) {
  const filtered = [...params().keys()].some((k) => k !== "sort");
  if (!total && !filtered) return "还没有信号：跑一次扫描就会出现在这里。";
  if (!total) return "没有符合筛选条件的信号：换个条件或清空搜索试试。";
  return `共 ${number(total)} 条`;
}

async function fetchPage(offset) {
  const query = params();
  query.set("offset", String(offset));
  query.set("limit", String(PAGE));
  return api(`/api/signals/search?${query}`);
}

function showPage(answer, offset) {
  view.found.clear();
  view.total = answer.total ?? 0;
  view.offset = offset;
  $("[data-signals]", view.root).replaceChildren(...answer.signals.map((s) => item(s)));
  const pages = Math.max(1, Math.ceil(view.total / PAGE));
  const page = Math.floor(offset / PAGE) + 1;
  const nav = $("[data-pager]", view.root);
  nav.hidden = pages <= 1;
  $("[data-page-text]", nav).textContent = `第 ${number(page)} / ${number(pages)} 页`;
  $("[data-action='signals-prev']", nav).disabled = page <= 1;
  $("[data-action='signals-next']", nav).disabled = page >= pages;
  view.listed?.();
}

// Lists the first page of the current search, read from the address when `fromHash`; an older
// search still under way is dropped. Nothing runs before the address has been read once. With
// `unlessListed`, a search that asks what the last one asked does nothing: Enter on the words
// already listed must not drop the page turned to since.
export async function run({ fromHash = false, unlessListed = false } = {}) {
  if (!view.root) return;
  clearTimeout(view.typing);  // every search reads the words as they stand
  if (fromHash) fromAddress();
  if (!view.ready) return;
  const query = params().toString();
  if (unlessListed && query === view.query) return;
  view.query = query;
  toAddress(query);
  const asked = ++view.asked;
  const box = $("[data-msg='signals']", view.root);
  try {
    const answer = await fetchPage(0);
    if (asked !== view.asked) return;
    setMessage(box, "");
    showPage(answer, 0);
    $("[data-signals-count]", view.root).textContent = countText(view.total, query);
    const exportLink = $("[data-export-signals]", view.root);
    exportLink.href = `/api/signals/export?${params()}`;
    exportLink.hidden = view.total === 0;
  } catch (err) {
    if (asked !== view.asked) return;
    view.query = null;  // a failed search is asked again at the next pause
    $("[data-signals]", view.root).replaceChildren();
    $("[data-pager]", view.root).hidden = true;
    $("[data-signals-count]", view.root).textContent = "";
    setMessage(box, failureText(err, "改一下搜索词或筛选条件再试。"), "error");
  }
}

// Turns `by` pages on (-1 back) and brings the list's top into sight; whether it turned.
export async function turn(by) {
  const asked = view.asked;
  const offset = Math.max(0, view.offset + by * PAGE);
  if (offset === view.offset || offset >= view.total) return false;
  try {
    const answer = await fetchPage(offset);
    if (asked !== view.asked) return false;
    showPage(answer, offset);
    $("[data-signals-list]", view.root).scrollIntoView({ block: "start" });
    return true;
  } catch (err) {
    setMessage($("[data-msg='signals']", view.root), failureText(err, "稍后再点一次。"), "error");
    return false;
  }
}

// The other members of a row's group, listed under it; a second press folds them again.
export async function showSimilar(button) {
  const row = button.closest("li");
  const open = row.querySelector(".similar-list");
  if (open) {
    open.remove();
    button.setAttribute("aria-expanded", "false");
    return;
  }
  try {
    const answer = await api(`/api/signals/search?group=${encodeURIComponent(button.dataset.group)}&limit=${GROUP_SHOWN}`);
    const others = answer.signals.filter((s) => s.id !== row.dataset.signal);
    row.append(el("ul", { class: "signal-list similar-list", "aria-label": "相似信号" },
      ...others.map((s) => item(s, { folded: false }))));
    button.setAttribute("aria-expanded", "true");
  } catch (err) {
    setMessage($("[data-msg='signals']", view.root), failureText(err, "稍后再点一次。"), "error");
  }
}
