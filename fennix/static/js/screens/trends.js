// 趋势: the gaps between the two markets; any keyword compared with up to two others over 12 or
// 26 weeks; twelve weeks of related signals for every card and every scan theme, by the posts'
// own dates, split into 国内 and 国外, with the state read from them — so a user sees whether the complaints behind a direction are
// growing, at their peak or fading. Weeks are named by their dates.
import { $, el, fill } from "../dom.js";
import { cardName } from "../format.js";
import * as keywords from "../keyword_trends.js";
import { gapPanel, showGaps } from "../market_gaps.js";
import { TREND_HINTS, sparkline, trendBadge } from "../sparkline.js";
import { loadTrends } from "../state.js";

// Rising first: what is growing matters most; too few to say last.
const ORDER = { rising: 0, peaked: 1, steady: 2, fading: 3, too_few: 4 };
const sum = (list, from = 0, to = 12) => (Array.isArray(list) ? list.slice(from, to) : []).reduce((a, b) => a + (Number(b) || 0), 0);

const view = { root: null };

export function mount(root) {
  view.root = root;
  root.append(
    gapPanel(),
    keywords.keywordPanel(),
    el(
      "section",
      { class: "card", "aria-labelledby": "trends-title" },
      el("div", { class: "section-head" }, el("h2", { id: "trends-title", text: "痛点趋势" }),
        el("span", { class: "muted small", "data-trend-weeks": true })),
      el("p", { class: "muted", text: "每张机会卡、每个扫描主题在最近 12 周里的相关信号数（按帖子自己的日期，没有日期的不算）。" +
        "柱子下段是国内、上段是国外；12 周不足 5 条时不下结论。" }),
      legend(),
      el("div", { "data-trends": true }),
    ),
  );
}

export function show() {
  showGaps();
  fill($("[data-trends]", view.root), async () => render(await loadTrends()), "请稍后再试；一直这样就重启程序。");
}

// What the badge and the bars on every card mean.
function legend() {
  return el("div", { class: "trend-legend small", "data-trend-legend": true },
    el("p", { class: "legend" }, "柱子：每根是一周，左边最早；", el("span", { class: "swatch swatch-cn" }), "国内 ",
      el("span", { class: "swatch swatch-intl" }), "国外"),
    el("dl", { class: "legend-states" }, ...Object.keys(TREND_HINTS).flatMap((state) =>
      [el("dt", {}, trendBadge(state)), el("dd", { class: "muted", text: TREND_HINTS[state] })])));
}

function render(answer) {
  const weeks = Array.isArray(answer.days) ? answer.days : [];
  $("[data-trend-weeks]", view.root).textContent = weeks.length ? `${weeks[0]} 至 ${weeks[weeks.length - 1]}` : "";
  return [
    group("机会卡", answer.cards ?? [], weeks, (s) => el("a", { href: `#/card/${encodeURIComponent(s.id ?? "")}`, text: cardName(s) }),
      "还没有机会卡：跑一次扫描后会按信号生成。"),
    group("扫描主题", answer.themes ?? [], weeks, (s) => el("span", { text: s.name ?? "" }), ""),
  ];
}

function group(title, list, weeks, name, empty) {
  const sorted = [...list].sort((a, b) => (ORDER[a.state] ?? 9) - (ORDER[b.state] ?? 9) || sum(b.counts) - sum(a.counts));
  return el(
    "section",
    { class: "trend-group", "data-trend-group": title },
    el("h3", { text: `${title}（${list.length}）` }),
    sorted.length
      ? el("ul", { class: "trend-list" }, ...sorted.map((s) => row(s, weeks, name(s))))
      : el("p", { class: "empty", text: empty || "暂无" }),
  );
}

function row(series, weeks, name) {
  const total = sum(series.counts);
  const home = sum(series.cn);
  return el(
    "li",
    { class: "trend-row", "data-trend-row": series.id ?? "" },
    el("div", { class: "trend-name" }, name, trendBadge(series.state)),
    el("figure", { class: "trend-chart" },
      sparkline(series, { weeks, width: 240, height: 48, split: true }),
      el("figcaption", { class: "muted small" },
        el("span", { text: weeks[0] ?? "" }), el("span", { text: weeks[weeks.length - 1] ?? "" }))),
    el("p", { class: "trend-facts muted small" },
      `12 周共 ${total} 条 · 国内 ${home} · 国外 ${total - home} · 前 4 周 ${sum(series.counts, 4, 8)} → 近 4 周 ${sum(series.counts, 8)}`),
  );
}

export const actions = keywords.actions;
export const submits = keywords.submits;
