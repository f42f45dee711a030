// Twelve weeks of a pain at a glance: inline SVG bars (oldest week on the left), with the state
// label beside them. Shared by the card lists and the trends screen.
import { el } from "./dom.js";

const SVG = "http://www.w3.org/2000/svg";

export const TREND_LABELS = { too_few: "样本太少", rising: "上升", fading: "回落", peaked: "见顶", steady: "平稳" };
// What each state says, in the order the rule tries them (近 4 周 against the 4 weeks before).
export const TREND_HINTS = {
  rising: "近 4 周至少 3 条，且是前 4 周的 1.5 倍以上",
  fading: "前 4 周至少 3 条，近 4 周不到它的一半",
  peaked: "最多的一周在 5–8 周前，近 4 周比前 4 周少",
  steady: "有足够的帖子，但没有明显升降",
  too_few: "12 周里不到 5 条，先不下结论",
};

export const trendLabel = (state) => TREND_LABELS[state] ?? TREND_LABELS.too_few;
const trendClass = (state) => `trend trend-${TREND_LABELS[state] ? state : "too_few"}`;

function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

const numbers = (list) => (Array.isArray(list) ? list.map((n) => Math.max(0, Number(n) || 0)) : []);

function bar(kind, x, y, width, height, tip) {
  const rect = svg("rect", { class: `spark-${kind}`, x: x.toFixed(1), y: y.toFixed(1), width: width.toFixed(1),
    height: height.toFixed(1) });
  const title = svg("title");
  title.textContent = tip;
  rect.append(title);
  return rect;
}

// Bars for `series` ({counts, cn, intl}); with split, each bar stacks 国内 under 国外.
export function sparkline(series, { weeks = [], width = 84, height = 22, split = false } = {}) {
  const counts = numbers(series?.counts);
  const cn = numbers(series?.cn);
  const step = width / Math.max(counts.length, 1);
  const barWidth = Math.max(1, step - (step > 4 ? 2 : 1));
  const high = Math.max(1, ...counts);
  const total = counts.reduce((a, b) => a + b, 0);
  const root = svg("svg", { class: "sparkline", width, height, viewBox: `0 0 ${width} ${height}`, role: "img",
    "aria-label": `近 ${counts.length} 周相关信号共 ${total} 条` });
  counts.forEach((count, i) => {
    const x = i * step;
    const week = weeks[i] ? `${weeks[i]}：` : "";
    if (!count) {
      root.append(bar("empty", x, height - 1, barWidth, 1, `${week}0 条`));
      return;
    }
    const h = Math.max(2, (count / high) * (height - 1));
    if (!split) {
      root.append(bar("all", x, height - h, barWidth, h, `${week}${count} 条`));
      return;
    }
    const home = Math.min(cn[i] ?? 0, count);
    const tip = `${week}${count} 条（国内 ${home}，国外 ${count - home}）`;
    const low = (home / count) * h;
    if (home) root.append(bar("cn", x, height - low, barWidth, low, tip));
    if (count > home) root.append(bar("intl", x, height - h, barWidth, h - low, tip));
  });
  return root;
}

// The state as a small badge; the label says what the sparkline shows in words.
export function trendBadge(state) {
  return el("span", { class: trendClass(state), "data-trend": TREND_LABELS[state] ? state : "too_few",
    title: `近 12 周相关信号：${TREND_HINTS[state] ?? TREND_HINTS.too_few}`, text: trendLabel(state) });
}

// A card's trend in a list: the badge now, the bars once the twelve weeks have arrived.
export function cardTrend(card, series, weeks) {
  return el("span", { class: "card-trend", "data-card-trend": card.id ?? "" },
    trendBadge(series?.state ?? card.trend_state), series ? sparkline(series, { weeks }) : null);
}

// Draws the bars into every card-trend slot under root once the trends have arrived; while they
// cannot be had the slots keep the label the first screen sent. Bars are named by their dates.
export async function fillCardTrends(root, trends) {
  let answer;
  try {
    answer = await trends;
  } catch {
    return;
  }
  const series = new Map((answer?.cards ?? []).map((s) => [String(s.id), s]));
  for (const slot of root.querySelectorAll("[data-card-trend]")) {
    const found = series.get(slot.dataset.cardTrend);
    if (found) slot.replaceWith(cardTrend({ id: found.id }, found, answer.days));
  }
}
