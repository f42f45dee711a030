// 市场空白: needs that are loud and paid for in one market and absent in the other, over the
// last twelve weeks, from /api/gaps — the one-sided cards and themes first, each with the loud
// side's strongest quotes; the ones heard on both sides, or too seldom, summed up below them.
import { api } from "./api.js";
import { $, el, fill, outLink } from "./dom.js";
import { MONEY_LABELS, REGION_LABELS, cardName, cut, label } from "./format.js";
import { trendBadge } from "./sparkline.js";
import { state } from "./state.js";

const ONE_SIDED = ["intl_only", "cn_only"];

const view = { root: null, boot: null, answer: null };

// A card's gap on the radar and on its page: only a one-sided one is news; it leads to 市场空白.
export function gapBadge(card) {
  if (!ONE_SIDED.includes(card.gap)) return null;
  return el("a", { href: "#/trends", class: `gap-badge gap-${card.gap}`, "data-card-gap": card.gap,
    text: label("gap", card.gap, "一边空白") });
}

export function gapPanel() {
  view.root = el("section", { class: "card", "aria-labelledby": "gaps-title", "data-gaps-panel": true },
    el("h2", { id: "gaps-title", text: "市场空白" }),
    el("p", { class: "muted small", "data-gap-rule": true }),
    el("div", { "data-gaps": true }));
  return view.root;
}

// Fetched once per first-screen load, as the trends are.
function loadGaps() {
  if (view.boot !== state.boot || !view.answer) {
    view.boot = state.boot;
    view.answer = api("/api/gaps");
    view.answer.catch(() => (view.answer = null));
  }
  return view.answer;
}

export function showGaps() {
  fill($("[data-gaps]", view.root), async () => render(await loadGaps()), "请稍后再试；一直这样就重启程序。");
}

function render(answer) {
  const t = answer.thresholds ?? {};
  $("[data-gap-rule]", view.root).textContent =
    `最近 12 周里同一个需求在国外和国内各有多少相关信号。一边至少 ${t.validated_signals} 条、其中至少 ${t.validated_paying} 条愿意付费或已付费，` +
    `另一边不超过 ${t.blank_most} 条：这一边已验证、另一边空白，可以把它做到空白的那一边。两边各有 ${t.heard_signals} 条以上算两边都有。`;
  return [
    group("机会卡", answer.cards ?? [], (m) => el("a", { href: `#/card/${encodeURIComponent(m.id ?? "")}`, text: cardName(m) })),
    group("扫描主题", answer.themes ?? [], (m) => el("span", { text: m.name ?? "" })),
  ];
}

function group(title, list, name) {
  const open = list.filter((m) => ONE_SIDED.includes(m.gap));
  const both = list.filter((m) => m.gap === "both");
  const thin = list.length - open.length - both.length;
  return el("section", { class: "gap-group", "data-gap-group": title },
    el("h3", { text: `${title}：${open.length} 个一边空白` }),
    open.length
      ? el("ul", { class: "gap-list" }, ...open.map((m) => row(m, name(m))))
      : el("p", { class: "empty", text: "最近 12 周还没有一边已验证、另一边空白的方向：国内和国外的来源都扫一轮后再看。" }),
    both.length || thin
      ? el("details", { class: "gap-rest" },
        el("summary", { text: `其余 ${both.length + thin} 个：两边都有 ${both.length} 个、样本太少 ${thin} 个` }),
        both.length ? el("ul", { class: "gap-list" }, ...both.map((m) => row(m, name(m)))) : null)
      : null);
}

const sideText = (side, region) =>
  `${REGION_LABELS[region]} ${side?.signals ?? 0} 条（付费 ${side?.paying ?? 0}）`;

// The loud side first: its quotes follow.
function row(market, name) {
  const regions = market.loud === "cn" ? ["cn", "intl"] : ["intl", "cn"];
  return el("li", { class: "gap-row", "data-gap-row": market.id ?? "", "data-gap": market.gap },
    el("div", { class: "trend-name" }, name, el("span", { class: `gap-badge gap-${market.gap}`, text: market.label ?? "" })),
    el("p", { class: "gap-sides small" }, ...regions.map((region) =>
      el("span", { "data-gap-side": region }, sideText(market[region], region), " ", trendBadge(market[region]?.state)))),
    market.quotes?.length ? el("ol", { class: "gap-quotes" }, ...market.quotes.map(quote)) : null);
}

function quote(q) {
  const money = MONEY_LABELS[q.money_level];
  return el("li", {},
    el("q", { text: cut(q.text, 160) }),
    el("span", { class: "muted small" }, [q.platform, q.date, money].filter(Boolean).join(" · "), " ",
      outLink(q.url, "原帖")));
}
