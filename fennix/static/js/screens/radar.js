// 雷达: the stats, the cards in scorecard order (made anew on request), and the signals with filters
// and actions. The signal list is a search of the whole library (radar_search.js), drawn one
// page at a time under a filter bar that stays in sight; the keyboard and the bulk actions on
// ticked rows are radar_select.js.
import { api, failureText, notReady } from "../api.js";
import { $, busy, el, outLink, setMessage } from "../dom.js";
import {
  GRADES, MONEY_LABELS, REGION_LABELS, SIGNAL_STATUS, VERDICT_LABELS,
  cardName, cut, label, number, score, signalHeading, verdictOf,
} from "../format.js";
import { MARK, firstPartyChip, firstPartyTotals } from "../first_party.js";
import { gapBadge } from "../market_gaps.js";
import { cardTrend, fillCardTrends } from "../sparkline.js";
import { cards, findCard, loadBoot, loadTrends, onBoot, state } from "../state.js";
import { voteButtons } from "../usage.js";
import { attach, foundSignal, pager, run, searchControls, showSimilar, turn, typed } from "./radar_search.js";
import * as bulk from "./radar_select.js";

const QUOTE_SHOWN = 140;

const view = { root: null, undoTimer: 0 };

export function mount(root) {
  view.root = root;
  const select = (name, label, options) =>
    el(
      "label",
      { class: "inline-field" },
      el("span", { class: "muted small", text: label }),
      el("select", { "data-change": "filter-signals", [`data-filter-${name}`]: true }, options),
    );
  const labelled = (table, all) => [
    el("option", { value: "", text: all }),
    ...Object.entries(table).map(([value, text]) => el("option", { value, text })),
  ];
  root.append(
    el(
      "aside",
      { class: "sample-note", "data-sample-note": true, hidden: true },
      el("p", {}, el("strong", { text: "示例数据" }), el("span", { "data-sample-text": true })),
      el("a", { href: "#/scan", class: "link-button", text: "去跑第一次扫描" }),
    ),
    el(
      "section",
      { class: "stats", "aria-label": "数据概况" },
      ...[["signals", "信号"], ["paying_signals", "付费信号"], ["high_confidence", "高置信"], ["opportunities", "机会卡"]].map(
        ([key, label]) =>
          el("div", { class: "stat" }, el("span", { class: "stat-value", "data-stat": key, text: "—" }),
            el("span", { class: "stat-label", text: label })),
      ),
    ),
    el(
      "div",
      { class: "columns" },
      el(
        "section",
        { class: "card", "aria-labelledby": "cards-title" },
        el("div", { class: "section-head" }, el("h2", { id: "cards-title", text: "机会卡" }),
          el("span", { class: "muted small", "data-cards-count": true })),
        el("div", { class: "button-row" },
          el("button", { type: "button", class: "secondary-button", "data-action": "refresh-cards", "data-busy-text": "正在生成…",
            text: "按最新信号和热点刷新机会卡" }),
          el("label", { class: "check" }, el("input", { type: "checkbox", "data-cards-ai": true }), " 用 AI 模型润色（要先连接模型，较慢）")),
        el("p", { class: "message", "data-msg": "cards", hidden: true }),
        el("div", { class: "button-row", "data-undo-refresh": true, hidden: true },
          el("button", { type: "button", class: "secondary-button", "data-action": "restore-deck", text: "恢复上一版" })),
        el("details", { class: "deck-history", "data-deck-history": true },
          el("summary", { text: "机会卡历史版本" }),
          el("ul", { class: "file-list", "data-decks": true })),
        el("p", { class: "first-party-total", "data-first-party-total": true, hidden: true }),
        el("ol", { class: "opp-list", "data-cards": true }),
      ),
      el(
        "section",
        { class: "card", "aria-labelledby": "signals-title", "data-signals-list": true },
        el("div", { class: "section-head" }, el("h2", { id: "signals-title", text: "信号" })),
        el(
          "div",
          { class: "list-tools", "data-list-tools": true },
          el(
            "div",
            { class: "filters", role: "search" },
            el("label", { class: "inline-field grow" }, el("span", { class: "sr-only", text: "搜索信号" }),
              el("input", { type: "search", placeholder: "搜索标题、原话、平台（按 / 聚焦）", "data-input": "search-signals",
                "data-signal-search": true, autocomplete: "off" })),
            select("source", "来源", [el("option", { value: "", text: "全部来源" })]),
            select("region", "地区", labelled(REGION_LABELS, "全部地区")),
            select("money", "付费", labelled(MONEY_LABELS, "全部付费等级")),
            select("status", "状态", labelled(SIGNAL_STATUS, "全部状态")),
            ...searchControls(),
          ),
          bulk.bulkBar(),
        ),
        el("div", { class: "section-head" },
          el("label", { class: "check select-page" }, el("input", { type: "checkbox", "data-change": "select-page", "data-select-page": true }), " 全选本页"),
          el("p", { class: "muted small", "data-signals-count": true, role: "status" }),
          el("a", { class: "link-button", "data-export-signals": true, download: "", hidden: true, text: "导出 CSV" })),
        el("p", { class: "message", "data-msg": "signals", hidden: true }),
        el("ul", { class: "signal-list", "data-signals": true }),
        pager(),
      ),
    ),
  );
  $("[data-deck-history]", root).addEventListener("toggle", (event) => event.target.open && loadDecks());
  attach(root, signalItem, bulk.listed);
  bulk.attach(root, { turn, setStatus: showStatuses, linked: noteLinked });
  if (state.boot) render(state.boot);
}

// The search in the address is the list's, each time the radar is shown.
export function show() {
  run({ fromHash: true });
}

function render(boot) {
  if (!view.root) return;
  renderSampleNote(boot.meta ?? {}, boot.first_run);
  // The card count is the list below: once live cards exist only they are listed, while the store
  // counts every card it holds.
  const counts = { ...boot.stats, opportunities: (boot.opportunities ?? []).length };
  for (const node of view.root.querySelectorAll("[data-stat]")) node.textContent = number(counts[node.dataset.stat]);
  renderCards(boot.opportunities ?? []);
  renderSourceFilter(boot.sources ?? [], boot.signal_facets?.source ?? boot.stats?.by_source ?? {});
  run();
}

onBoot(render);

function renderSampleNote(meta, firstRun) {
  const note = $("[data-sample-note]", view.root);
  note.hidden = meta.sample !== true;
  if (note.hidden) return;
  const notice = (meta.notice_zh || "").replace(/^示例数据[：:]\s*/, "");
  const parts = [notice || "当前显示的是首次启动自带的演示样例，不是真实用户原话。跑一次扫描即可得到真实信号。"];
  if (!firstRun) parts.push("列表里仍混有样例：以扫描得到的真实信号为准。");
  $("[data-sample-text]", view.root).textContent = ` ${parts.join(" ")}`;
}

function renderCards(list) {
  const box = $("[data-cards]", view.root);
  box.replaceChildren(...list.map(cardItem));
  if (!list.length) box.append(el("li", { class: "empty", text: state.boot?.signals?.length ? "还没有机会卡：点上面的「按最新信号和热点刷新机会卡」，按你的信号生成。" : "还没有机会卡：跑一次扫描，再点「按最新信号和热点刷新机会卡」。" }));
  else fillCardTrends(box, loadTrends());
  $("[data-cards-count]", view.root).textContent = `共 ${list.length} 张，按评分排序`;
  const totals = firstPartyTotals(list);
  const total = $("[data-first-party-total]", view.root);
  total.hidden = totals.cards === 0;
  total.replaceChildren(el("span", { class: "chip first-party-chip", text: MARK }),
    ` ${totals.cards} 张卡有验证证据：${totals.leads} 个留资、${totals.deposits} 个愿付定金、${totals.prepays} 笔预付（不计入上面的抓取信号数）`);
}

function cardItem(card) {
  const grade = GRADES.includes(card.grade) ? card.grade : "";
  const verdict = verdictOf(card);
  const evidence = Array.isArray(card.evidence) ? card.evidence.length : Number(card.signal_count) || 0;
  return el(
    "li",
    { class: "opp" },
    el(
      "div",
      { class: "opp-head" },
      el("span", { class: `grade grade-${grade || "none"}`, title: "等级", text: grade || "—" }),
      el("h3", {}, el("a", { href: `#/card/${encodeURIComponent(card.id ?? "")}`, text: cardName(card) })),
    ),
    card.one_liner_zh ? el("p", { class: "one-liner", text: card.one_liner_zh }) : null,
    el(
      "p",
      { class: "meta" },
      el("span", { class: `verdict verdict-${VERDICT_LABELS[verdict] ? verdict : "unknown"}`,
        text: card.verdict_label || VERDICT_LABELS[verdict] || "待定" }),
      el("span", { text: score(card.total) }),
      firstPartyChip(card),
      el("span", { text: `证据 ${evidence} 条` }),
      card.status ? el("span", { class: "chip", text: card.status }) : null,
      card.kept ? el("span", { class: "chip", title: "你处理过这张卡，刷新时会一直保留，设为「已放弃」后才移出", text: "已保留" }) : null,
      card.sample ? el("span", { class: "chip", text: "示例" }) : null,
      card.unread_leads ? el("span", { class: "chip", text: `${card.unread_leads} 条新留资` }) : null,
      cardTrend(card),
      gapBadge(card),
    ),
  );
}

function renderSourceFilter(sources, bySource) {
  const select = $("[data-filter-source]", view.root);
  const chosen = select.value;
  const known = new Set(sources.map((s) => s.id));
  const option = (id, name) => el("option", { value: id, text: `${name}（${bySource[id] ?? 0}）` });
  select.replaceChildren(
    el("option", { value: "", text: "全部来源" }),
    ...sources.map((s) => option(s.id, s.name || s.id)),
    ...Object.keys(bySource).filter((id) => !known.has(id)).map((id) => option(id, label("source", id, "其他来源"))),
  );
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : "";
}

function statusSelect(signal) {
  const select = el(
    "select",
    { "data-change": "signal-status", "data-id": signal.id, "aria-label": "信号状态" },
    ...Object.entries(SIGNAL_STATUS).map(([value, text]) => el("option", { value, text })),
  );
  select.value = SIGNAL_STATUS[signal.status] ? signal.status : "new";
  return select;
}

function signalItem(signal) {
  const quote = signal.quote_zh || signal.quote || "";
  const money = signal.money_level || "none";
  const row = el(
    "li",
    { class: "signal", "data-signal": signal.id },
    bulk.selectBox(signal, signalHeading(signal)),
    el(
      "div",
      { class: "signal-body" },
      el("p", { class: "signal-title", text: signalHeading(signal) }),
      signal.title && quote ? el("p", { class: "quote", text: cut(quote, QUOTE_SHOWN) }) : null,
      el(
        "p",
        { class: "meta" },
        el("span", { class: `money money-${MONEY_LABELS[money] ? money : "none"}`, text: MONEY_LABELS[money] || "无付费线索" }),
        signal.platform ? el("span", { text: signal.platform }) : null,
        REGION_LABELS[signal.region] ? el("span", { text: REGION_LABELS[signal.region] }) : null,
        el("span", { text: `分数 ${number(signal.signal_score)}` }),
        signal.date ? el("span", { text: signal.date }) : null,
        signal.sample ? el("span", { class: "chip", text: "示例" }) : null,
        focusLink(outLink(signal.url, "原文 ↗"), signalHeading(signal)),
      ),
      el(
        "div",
        { class: "signal-actions" },
        el("button", { type: "button", class: "link-button", "data-action": "star-signal", "data-id": signal.id }),
        statusSelect(signal),
        el("button", { type: "button", class: "link-button", "data-action": "link-signal", "data-id": signal.id, text: "关联到机会卡" }),
        voteButtons(signal.title || signalHeading(signal), signal.url),
      ),
    ),
  );
  showStatus(row, signal.status);
  return row;
}

// A row's star and status as its signal's status says, changed in place so that the row keeps
// its marks, its tick and its place under the keyboard.
function showStatus(row, status) {
  const starred = status === "starred";
  const star = row.querySelector("[data-action='star-signal']");
  star.setAttribute("aria-pressed", String(starred));
  star.textContent = starred ? "★ 已收藏" : "☆ 收藏";
  row.querySelector("[data-change='signal-status']").value = SIGNAL_STATUS[status] ? status : "new";
}

function showStatuses(ids, status) {
  for (const id of ids) {
    const signal = signalById(id);
    if (signal) signal.status = status;
    const row = view.root.querySelector(`[data-signals] > li[data-signal="${CSS.escape(id)}"]`);
    if (row) showStatus(row, status);
  }
}

// Following a signal's link counts it among what the user looked at.
function focusLink(link, title) {
  if (link) Object.assign(link.dataset, { focusType: "signal", focusTitle: title });
  return link;
}

const signalById = (id) => foundSignal(id) ?? (state.boot?.signals ?? []).find((s) => s.id === id);

async function setSignalStatus(id, status) {
  const box = $("[data-msg='signals']", view.root);
  try {
    const answer = await api("/api/signal/status", { id, status });
    if (answer.ok === false) throw new Error("没有找到这条信号");
    showStatuses([id], status);
    setMessage(box, `已把「${cut(signalHeading(signalById(id) ?? {}), 30)}」标为${SIGNAL_STATUS[status]}。`, "ok");
  } catch (err) {
    setMessage(box, failureText(err, "请稍后再试。"), notReady(err) ? "info" : "error");
  }
}

function linkForm(item, id) {
  if (item.querySelector(".link-form")) return;
  const select = el("select", { "aria-label": "选择机会卡" },
    ...cards().map((card) => el("option", { value: card.id, text: cut(cardName(card), 40) })));
  const result = el("span", { class: "small", role: "status" });
  const form = el(
    "form",
    { class: "link-form", "data-submit": "link-signal", "data-id": id },
    select,
    el("button", { type: "submit", class: "secondary-button", text: "关联" }),
    result,
  );
  item.querySelector(".signal-body").append(form);
  select.focus();
}

// The card on this page gains the evidence the server just stored, so its detail shows it without
// reloading every signal.
function noteLinked(oppId, ids) {
  const card = findCard(oppId);
  if (!card) return;
  const evidence = Array.isArray(card.evidence) ? card.evidence : [];
  const held = new Set(evidence.map((e) => e.signal_id));
  const added = ids.map(signalById).filter((signal) => signal && !held.has(signal.id))
    .map((signal) => ({ signal_id: signal.id, url: signal.url, quote: signal.quote || signal.pain_zh || "", added_by_user: true }));
  card.evidence = [...evidence, ...added];
  renderCards(cards());
}

async function linkSignal(form) {
  const result = form.querySelector("[role=status]");
  const oppId = form.querySelector("select").value;
  try {
    const answer = await api("/api/signal/link", { signal_id: form.dataset.id, opp_id: oppId });
    noteLinked(oppId, [form.dataset.id]);
    result.textContent = `已关联，这张卡现在有 ${answer.evidence_count ?? "?"} 条证据。`;
    result.dataset.kind = "ok";
  } catch (err) {
    result.textContent = failureText(err, "换一张卡再试。");
    result.dataset.kind = notReady(err) ? "info" : "error";
  }
}

// How long the undo of a refresh stays offered; the history menu offers every earlier list.
const UNDO_SHOWN_MS = 15000;

// New cards from the stored signals and today's hot topics; they become the list on this page,
// beside the cards the user worked on, and the list before can be brought back.
async function refreshCards(button) {
  const box = $("[data-msg='cards']", view.root);
  setMessage(box, "正在按最新信号和热点生成机会卡…", "wait");
  await busy(button, async () => {
    try {
      const answer = await api("/api/opps/refresh", $("[data-cards-ai]", view.root).checked ? {} : undefined);
      await loadBoot();
      if (!answer.count) {
        setMessage(box, "这次没有生成新的机会卡：先跑一次扫描，再来刷新。", "info");
        return;
      }
      const kept = answer.kept ? `，你处理过的 ${answer.kept} 张卡已保留` : "";
      setMessage(box, `已生成 ${answer.count} 张机会卡${kept}。上一版可以在「机会卡历史版本」里找回。`, "ok");
      offerUndo();
    } catch (err) {
      setMessage(box, failureText(err, "稍后再试。"), "error");
    }
  });
}

async function offerUndo() {
  const row = $("[data-undo-refresh]", view.root);
  const decks = await loadDecks();
  const previous = decks[1];
  if (!previous) return;
  const button = $("[data-action='restore-deck']", row);
  button.dataset.id = previous.id;
  row.hidden = false;
  clearTimeout(view.undoTimer);
  view.undoTimer = setTimeout(() => (row.hidden = true), UNDO_SHOWN_MS);
}

// The saved lists, newest first, drawn into the history menu.
async function loadDecks() {
  const list = $("[data-decks]", view.root);
  try {
    const { decks = [] } = await api("/api/opps/decks");
    list.replaceChildren(...decks.map(deckItem));
    if (!decks.length) list.append(el("li", { class: "empty", text: "还没有历史版本：刷新机会卡后，之前的列表会留在这里。" }));
    return decks;
  } catch (err) {
    list.replaceChildren(el("li", { class: "message", "data-kind": "error", text: failureText(err, "稍后再打开一次。") }));
    return [];
  }
}

function deckItem(deck) {
  return el("li", {},
    el("span", { text: `${deck.created_at} · ${deck.made_by} · ${deck.count} 张` }),
    deck.current
      ? el("span", { class: "chip", text: "当前" })
      : el("button", { type: "button", class: "link-button", "data-action": "restore-deck", "data-id": deck.id, text: "恢复这一版" }));
}

async function restoreDeck(button) {
  const box = $("[data-msg='cards']", view.root);
  await busy(button, async () => {
    try {
      await api("/api/opps/decks/restore", { id: Number(button.dataset.id) });
      $("[data-undo-refresh]", view.root).hidden = true;
      await loadBoot();
      setMessage(box, "已恢复这一版机会卡，你处理过的卡仍然保留。", "ok");
      if ($("[data-deck-history]", view.root).open) loadDecks();
    } catch (err) {
      setMessage(box, failureText(err, "刷新本页后再试。"), "error");
    }
  });
}

export const actions = {
  ...bulk.actions,
  "refresh-cards": refreshCards,
  "restore-deck": restoreDeck,
  "signals-prev": () => turn(-1),
  "signals-next": () => turn(1),
  "show-similar": showSimilar,
  "star-signal": (button) => {
    const signal = signalById(button.dataset.id);
    setSignalStatus(button.dataset.id, signal?.status === "starred" ? "new" : "starred");
  },
  "link-signal": (button) => linkForm(button.closest("li"), button.dataset.id),
};
export const changes = {
  ...bulk.changes,
  "filter-signals": () => run(),
  "signal-status": (select) => setSignalStatus(select.dataset.id, select.value),
};
export const inputs = { "search-signals": (_box, event) => typed(event) };
export const submits = { "link-signal": linkSignal };
export const keys = bulk.KEYS;
