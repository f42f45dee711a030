// 关键词趋势: up to three keywords over 12 or 26 weeks in one chart, week by week from
// /api/trends/keyword; a click on a week (a point of the chart or a number of the table) lists
// that week's posts for that keyword.
import { Chart, CategoryScale, Legend, LinearScale, LineController, LineElement, PointElement, Tooltip }
  from "/static/assets/vendor/chart.js/chart.js";
import { api, failureText } from "./api.js";
import { $, busy, el, message, outLink } from "./dom.js";
import { cut } from "./format.js";

Chart.register(CategoryScale, Legend, LinearScale, LineController, LineElement, PointElement, Tooltip);

export const MAX_KEYWORDS = 3;
// One colour per keyword, from the theme's variables.
const COLOURS = ["--accent", "--warn", "--grade-b"];

const view = { root: null, chart: null, answers: [] };

export function keywordPanel() {
  const input = (n) => el("label", { class: "field" }, el("span", { text: `关键词 ${n}` }),
    el("input", { type: "text", name: `q${n}`, maxlength: "40", autocomplete: "off",
      placeholder: ["例如：发票", "例如：对账", "例如：客服"][n - 1] }));
  view.root = el("section", { class: "card", "aria-labelledby": "keyword-trend-title" },
    el("h2", { id: "keyword-trend-title", text: "关键词趋势" }),
    el("p", { class: "muted small", text: "任意关键词（不限机会卡和主题），看它每周被提到多少次；最多三个词放在一张图里比较。点图上的某一周或下面的数字，列出那一周的帖子。" }),
    el("form", { class: "keyword-form", "data-submit": "trend-compare", novalidate: true },
      input(1), input(2), input(3),
      el("label", { class: "field" }, el("span", { text: "时间" }),
        el("select", { name: "weeks" }, el("option", { value: "12", text: "最近 12 周" }), el("option", { value: "26", text: "最近 26 周" }))),
      el("button", { type: "submit", class: "primary-button", "data-busy-text": "统计中…", text: "比较" })),
    el("div", { "data-keyword-result": true }),
    el("div", { "data-keyword-posts": true, "aria-live": "polite" }));
  return view.root;
}

async function compare(form) {
  const words = [1, 2, 3].map((n) => form.elements[`q${n}`].value.trim()).filter(Boolean);
  const box = $("[data-keyword-result]", view.root);
  $("[data-keyword-posts]", view.root).replaceChildren();
  if (!words.length) return box.replaceChildren(message("请至少输入一个关键词，例如：发票。", "error"));
  const weeks = form.elements.weeks.value;
  box.replaceChildren(message("正在统计…", "wait"));
  try {
    view.answers = await busy($("[type=submit]", form), () =>
      Promise.all(words.map((q) => api(`/api/trends/keyword?q=${encodeURIComponent(q)}&weeks=${weeks}`))));
  } catch (err) {
    return box.replaceChildren(message(failureText(err, "换个关键词再试；一直这样就重启程序。"), "error"));
  }
  box.replaceChildren(...result(view.answers));
  drawChart(view.answers);
}

const sum = (list) => (list ?? []).reduce((a, b) => a + (Number(b) || 0), 0);

function result(answers) {
  const days = answers[0].days ?? [];
  return [
    el("p", { class: "muted small", text: `${days[0] ?? ""} 至 ${days[days.length - 1] ?? ""}，按帖子自己的日期，每周一到周日。` }),
    el("div", { class: "chart-box keyword-chart" }, el("canvas", { "data-keyword-chart": true, role: "img",
      "aria-label": answers.map((a) => `「${a.q}」共 ${sum(a.counts)} 条`).join("，") })),
    el("ul", { class: "keyword-totals" }, ...answers.map((a, i) =>
      el("li", { "data-keyword-total": a.q }, el("span", { class: `swatch swatch-keyword-${i + 1}` }),
        `「${a.q}」${days.length} 周共 ${sum(a.counts)} 条 · 国内 ${sum(a.cn)} · 国外 ${sum(a.intl)} · 带付费意愿 ${sum(a.paying)}`))),
    el("details", { class: "keyword-table" },
      el("summary", { text: "逐周数字（点数字看当周帖子）" }),
      el("div", { class: "table-scroll" }, el("table", {},
        el("thead", {}, el("tr", {}, el("th", { scope: "col", text: "周" }), ...answers.map((a) => el("th", { scope: "col", text: a.q })))),
        el("tbody", {}, ...days.map((day, w) => el("tr", {}, el("th", { scope: "row", text: day }),
          ...answers.map((a, i) => el("td", {}, el("button", { type: "button", class: "link-button", "data-action": "trend-week",
            "data-keyword": String(i), "data-week": String(w), "aria-label": `「${a.q}」${day} 的帖子`, text: String(a.counts[w] ?? 0) }))))))))),
  ];
}

function drawChart(answers) {
  view.chart?.destroy();
  const css = getComputedStyle(document.documentElement);
  const colour = (name) => css.getPropertyValue(name).trim();
  view.chart = new Chart($("[data-keyword-chart]", view.root), {
    type: "line",
    data: {
      labels: answers[0].days ?? [],
      datasets: answers.map((a, i) => ({ label: `「${a.q}」`, data: a.counts, borderColor: colour(COLOURS[i]),
        backgroundColor: colour(COLOURS[i]), cubicInterpolationMode: "monotone", pointRadius: 3, pointHoverRadius: 6 })),
    },
    options: {
      animation: false,
      maintainAspectRatio: false,
      interaction: { mode: "nearest", intersect: false },
      scales: {
        x: { ticks: { color: colour("--muted"), maxRotation: 0, autoSkipPadding: 12 }, grid: { color: colour("--border") } },
        y: { beginAtZero: true, ticks: { color: colour("--muted"), precision: 0 }, grid: { color: colour("--border") } },
      },
      plugins: {
        legend: { labels: { color: colour("--text") } },
        tooltip: { callbacks: { afterLabel: (item) => `国内 ${answers[item.datasetIndex].cn[item.dataIndex]} · 付费 ${answers[item.datasetIndex].paying[item.dataIndex]}` } },
      },
      onClick: (_event, points) => points[0] && listWeek(points[0].datasetIndex, points[0].index),
    },
  });
}

function listWeek(keyword, week) {
  const answer = view.answers[keyword];
  if (!answer) return;
  const posts = answer.posts?.[week] ?? [];
  const count = answer.counts?.[week] ?? 0;
  const title = `「${answer.q}」${answer.days?.[week] ?? ""}：${count} 条`;
  $("[data-keyword-posts]", view.root).replaceChildren(
    el("h3", { tabindex: "-1", "data-keyword-posts-title": true, text: count > posts.length ? `${title}（列出前 ${posts.length} 条）` : title }),
    posts.length
      ? el("ul", { class: "compact-list" }, ...posts.map((p) => el("li", {},
        el("span", { text: cut(p.title, 80) }),
        el("span", { class: "chip", text: p.region === "cn" ? "国内" : "国外" }),
        p.paying ? el("span", { class: "chip", text: "付费" }) : null,
        el("span", { class: "muted small", text: p.date }),
        outLink(p.url, "原文 ↗"))))
      : el("p", { class: "empty", text: "这一周没有提到它的帖子。" }));
  $("[data-keyword-posts-title]", view.root).focus();
}

export const actions = { "trend-week": (button) => listWeek(Number(button.dataset.keyword), Number(button.dataset.week)) };
export const submits = { "trend-compare": compare };
