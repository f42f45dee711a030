// 扫描: sources, keywords, window and mode; the live progress while a scan runs (each source's
// state, the signals added, the time spent and left); the conclusion, the history and the
// signals of the latest scan. A scan that ends while the user is on another screen is announced
// there, and by the browser when the user allowed notifications.
import { ApiError, api, failureText } from "../api.js";
import { $, el, outLink, setMessage, setStatus } from "../dom.js";
import { cut, number, signalHeading } from "../format.js";
import { markdown } from "../markdown.js";
import { loadBoot, onBoot, settings, state } from "../state.js";
import { duration, sourceStateText, sourcesDone } from "../scan_progress.js";
import { logEvent } from "../usage.js";

// The /api/scan… routes share 15 requests per minute per client: polls stay below that.
const POLL_MS = 5000;
const FIRST_POLL_MS = 2000;
const POLL_BACKOFF_MS = 20000;
// A queued scan starts a moment after the one before it ends.
const QUEUE_GRACE_POLLS = 3;
const WINDOWS = {
  auto: "自动（首次 90 天，之后只看新内容）",
  "1d": "最近 1 天",
  "7d": "最近 7 天",
  "30d": "最近 30 天",
  "90d": "最近 90 天",
  all: "全部历史",
};
const MODES = { auto: "自主扫描（按领域模板）", keyword: "关键词扫描" };

const view = { root: null, timer: 0, ticker: 0, logShown: 0, logScan: "", waitingBehind: null, gracePolls: 0, checked: false,
  status: null, polledAt: 0 };

export function mount(root) {
  view.root = root;
  const options = (table) => Object.entries(table).map(([value, text]) => el("option", { value, text }));
  root.append(
    el(
      "div",
      { class: "columns" },
      el(
        "section",
        { class: "card", "aria-labelledby": "scan-title" },
        el("h2", { id: "scan-title", text: "开始扫描" }),
        el(
          "form",
          { "data-submit": "start-scan", novalidate: true },
          // The button sits above the long source list, so that it is in sight without scrolling.
          el("div", { class: "scan-start" },
            el("label", { class: "field" }, el("span", { text: "关键词" }),
              el("input", { type: "text", "data-keywords": true, autocomplete: "off",
                placeholder: "例如：发票, 对账（逗号分隔；留空则自主扫描）" })),
            el("button", { type: "submit", class: "primary-button", "data-scan-button": true, text: "开始扫描" })),
          el("div", { class: "field-row" },
            el("label", { class: "field wide" }, el("span", { text: "时间窗" }), el("select", { "data-window": true }, options(WINDOWS))),
            el("label", { class: "field wide" }, el("span", { text: "方式" }), el("select", { "data-mode": true }, options(MODES))),
            el("label", { class: "field" }, el("span", { text: "每个源最多" }),
              el("input", { type: "number", min: "1", max: "200", "data-limit": true, inputmode: "numeric" }))),
        ),
        el("p", { class: "message", "data-msg": "scan", hidden: true, role: "status" }),
        el(
          "div",
          { class: "progress", "data-progress": true, hidden: true },
          el("p", { class: "progress-head", "data-progress-head": true, role: "status" }),
          el("div", { class: "progress-bar", role: "progressbar", "aria-label": "已采完的数据源", "aria-valuemin": "0",
            "data-progress-bar": true }, el("span", { class: "progress-fill", "data-progress-fill": true })),
          el("p", { class: "progress-times muted small", "data-progress-times": true }),
          el("ul", { class: "progress-sources", "data-progress-sources": true, "aria-label": "各数据源的进度" }),
          el("button", { type: "button", class: "link-button", "data-action": "scan-notify", "data-scan-notify": true, hidden: true,
            text: "扫描结束时用浏览器通知我" }),
          el("ol", { class: "log", "data-progress-log": true, tabindex: "0", "aria-label": "扫描进度日志" }),
          // Each failure is said once in words beside its source; the collectors' own messages
          // are kept for whoever wants to look closer.
          el("details", { class: "progress-details", "data-progress-raw": true, hidden: true },
            el("summary", { "data-progress-raw-count": true }),
            el("ul", { class: "errors", "data-progress-errors": true })),
        ),
        // Below the progress: while a scan runs, what it does matters more than what to pick next.
        el(
          "fieldset",
          { class: "sources" },
          el("legend", {}, "数据源",
            el("button", { type: "button", class: "link-button", "data-action": "sources-default", text: "默认" }),
            el("button", { type: "button", class: "link-button", "data-action": "sources-none", text: "清空" })),
          el("div", { class: "source-grid", "data-sources": true }),
        ),
      ),
      el(
        "div",
        { class: "stack" },
        el("section", { class: "card", "aria-labelledby": "summary-title" },
          el("h2", { id: "summary-title", text: "扫描结论" }),
          el("div", { class: "summary-body", "data-summary-body": true },
            el("p", { class: "empty", text: "扫描结束后，结论会出现在这里。" }))),
        el("section", { class: "card", "aria-labelledby": "latest-title" },
          el("h2", { id: "latest-title", text: "最近一次扫描的信号" }),
          el("p", { class: "muted small", "data-latest-count": true }),
          el("ul", { class: "compact-list", "data-latest-signals": true })),
        el("section", { class: "card", "aria-labelledby": "history-title" },
          el("h2", { id: "history-title", text: "扫描历史" }),
          el("ul", { class: "compact-list", "data-scan-history": true })),
      ),
    ),
  );
  if (state.boot) render(state.boot);
  if (view.status) renderProgress(view.status);
  if (view.status?.running) setScanBusy(true);
}

// The running scan was looked for when the first screen loaded.
export function show() {
  if (view.checked) return;
  view.checked = true;
  loadLatest();
}

function render(boot) {
  if (!view.root) return;
  renderSources(boot.sources ?? []);
  const limit = $("[data-limit]", view.root);
  if (!limit.value) limit.value = settings().scan_limit || "40";
  const keywords = $("[data-keywords]", view.root);
  if (!keywords.value && settings().scan_keywords) keywords.value = settings().scan_keywords;
  renderHistory(boot.scans ?? []);
}

onBoot(render);
// A scan may be running before the user opens this screen; its end is announced wherever they are.
onBoot(() => {
  if (view.checkedAtStart) return;
  view.checkedAtStart = true;
  checkScanOnce();
});

function renderSources(sources) {
  const grid = $("[data-sources]", view.root);
  if (grid.childElementCount) return;
  grid.replaceChildren(
    ...sources.map((source) =>
      el(
        "label",
        { class: "source" },
        el("input", { type: "checkbox", value: source.id, checked: source.default === true,
          "data-default": source.default ? "1" : "0" }),
        el("span", { class: "source-text" },
          el("span", { class: "source-name", text: source.name || source.id }),
          el("span", { class: "chip", text: source.region === "cn" ? "国内" : "国外" }),
          source.default ? el("span", { class: "chip", text: "默认" }) : null,
          source.desc ? el("span", { class: "source-desc", text: source.desc }) : null),
      ),
    ),
  );
}

// The running scan's row counts what the scan has added so far, as its progress does.
function renderHistory(scans) {
  const list = $("[data-scan-history]", view.root);
  const live = view.status?.running ? view.status : null;
  // The list came with the first screen; a scan started since is not in it yet.
  if (live?.scan_id && live.persist !== false && !scans.some((scan) => scan.id === live.scan_id)) {
    scans = [{ id: live.scan_id, started_at: live.started_at, mode: live.mode, keywords: live.keywords, status: "running" }, ...scans];
  }
  list.replaceChildren(
    ...scans.map((scan) => {
      const running = scan.status === "running" && live?.scan_id === scan.id;
      const added = running ? live.added : scan.added;
      return el("li", { "data-scan-row": scan.id ?? "" },
        el("span", { text: `${scan.started_at || "?"} · ${scan.mode === "keyword" ? "关键词" : "自主"} · ${running ? "已" : ""}新增 ${number(added)} 条` }),
        scan.keywords ? el("span", { class: "muted small", text: `关键词：${scan.keywords}` }) : null,
        el("span", { class: "chip", text: scan.status === "done" ? "完成" : running ? `进行中 ${sourcesDone(live.progress)}` : scan.status === "running" ? "进行中" : "中断" }));
    }),
  );
  if (!scans.length) list.append(el("li", { class: "empty", text: "还没有扫描记录。" }));
}

async function loadLatest() {
  if (!view.root) return;
  try {
    const latest = await api("/api/scan/latest");
    const signals = latest.signals ?? [];
    $("[data-latest-count]", view.root).textContent = latest.scan
      ? `${latest.scan.started_at ?? ""} 的扫描，共 ${number(latest.count ?? signals.length)} 条`
      : "还没有扫描过。";
    $("[data-latest-signals]", view.root).replaceChildren(
      ...signals.slice(0, 30).map((signal) =>
        el("li", {}, el("span", { text: cut(signalHeading(signal), 80) }), outLink(signal.url, "原文 ↗"))),
    );
    if (latest.scan?.summary) showSummary(latest.scan.summary);
  } catch (err) {
    if (err.status !== 429) $("[data-latest-count]", view.root).textContent = failureText(err, "刷新本页可以重试。");
  }
}

function showSummary(text) {
  $("[data-summary-body]", view.root).replaceChildren(markdown(text));
}

function tickSources(predicate) {
  for (const box of view.root.querySelectorAll("[data-sources] input")) box.checked = predicate(box);
}

function setScanBusy(running) {
  if (!view.root) return;
  const button = $("[data-scan-button]", view.root);
  button.disabled = running || state.stopped;
  button.textContent = running ? "扫描进行中…" : "开始扫描";
}

function showMessage(text, kind) {
  if (view.root) setMessage($("[data-msg='scan']", view.root), text, kind);
}

async function startScan(form) {
  const sources = [...view.root.querySelectorAll("[data-sources] input:checked")].map((box) => box.value);
  const keywords = $("[data-keywords]", form).value.trim();
  const limitText = $("[data-limit]", form).value.trim();
  if (!sources.length) return showMessage("请至少勾选一个数据源，或点「默认」用推荐组合。", "error");
  if (!/^[1-9]\d*$/.test(limitText)) return showMessage("每个源最多条数要填正整数，例如 40。", "error");
  const mode = keywords ? "keyword" : $("[data-mode]", form).value;
  if (mode === "keyword" && !keywords) return showMessage("关键词扫描需要先输入关键词（逗号分隔）。", "error");
  setScanBusy(true);
  showMessage("正在提交扫描…", "wait");
  let answer;
  try {
    answer = await api("/api/scan", { sources, keywords, window: $("[data-window]", form).value, mode, limit: Number(limitText) });
  } catch (err) {
    setScanBusy(false);
    return showMessage(failureText(err, "检查数据源和关键词后再点开始扫描。"), "error");
  }
  if (answer.queued) {
    view.waitingBehind = "";
    showMessage(answer.message || `已加入扫描队列，排第 ${answer.position} 位，轮到会自动开始。`);
  } else {
    showMessage(`扫描已开始（${answer.window_desc || "自动时间窗"}），进度每 5 秒刷新一次。`);
  }
  schedulePoll(FIRST_POLL_MS);
}

function schedulePoll(delay) {
  clearTimeout(view.timer);
  view.polling = !state.stopped;
  if (view.polling) view.timer = setTimeout(poll, delay);
}

async function poll() {
  view.polling = false;
  let status;
  try {
    status = await api("/api/scan/status");
  } catch (err) {
    if (err instanceof ApiError && err.status === 429) return schedulePoll(POLL_BACKOFF_MS);
    showMessage(failureText(err, "进度暂时读不到，稍后会再试。"), "error");
    return schedulePoll(POLL_BACKOFF_MS);
  }
  renderProgress(status);
  if (waitingForQueued(status)) return schedulePoll(POLL_MS);
  setScanBusy(false);
  const failed = (status.progress ?? []).filter((p) => p.state === "failed").length;
  const added = Number(status.added) || 0;
  let text = added ? `扫描结束：新增 ${added} 条信号，列表已更新。` : "扫描结束：这次没有新增信号。";
  if (failed) text += `有 ${failed} 个数据源失败（原因见下方）：可以检查网络、换几个数据源或稍后再扫。`;
  else if (!added) text += "可以把时间窗改成「全部历史」或换关键词再试。";
  showMessage(text, failed ? "error" : "ok");
  announceEnd(text);
  logEvent("scan_done", String(added));
  try {
    await loadBoot();
  } catch (err) {
    showMessage(failureText(err, "刷新本页可以看到新信号。"), "error");
  }
  loadLatest();
}

// True while a scan runs, and for a few polls after the scan ahead of ours ends.
function waitingForQueued(status) {
  if (view.waitingBehind === "") view.waitingBehind = status.scan_id ?? "";
  if (status.running) {
    if (view.waitingBehind !== null && status.scan_id !== view.waitingBehind) {
      view.waitingBehind = null;
      showMessage("排队的扫描已经开始，进度会自动刷新。");
    }
    view.gracePolls = 0;
    return true;
  }
  if (view.waitingBehind === null) return false;
  if (++view.gracePolls <= QUEUE_GRACE_POLLS) return true;
  view.waitingBehind = null;
  view.gracePolls = 0;
  return false;
}

// On another screen the end is said in the page notice, with the way to the result; the browser
// says it too when the user allowed it.
function announceEnd(text) {
  if (document.body.dataset.current !== "scan") {
    setStatus(text.replace("（原因见下方）", "（原因见扫描页）"), "ok", " ", el("a", { href: "#/scan", "data-action": "scan-result", text: "查看扫描结果" }));
  }
  if (document.hidden || document.body.dataset.current !== "scan") {
    if (globalThis.Notification?.permission === "granted") new Notification("Tolvane · 扫描完成", { body: text });
  }
}

async function askToNotify(button) {
  const answer = await globalThis.Notification?.requestPermission();
  button.hidden = true;
  showMessage(answer === "granted" ? "好的：扫描结束时浏览器会通知你。" : "浏览器没有允许通知：扫描结束时页面顶部仍会提示。");
}

// Appends only the new log lines, so the log does not jump while the user reads it.
function renderProgress(status) {
  view.status = status;
  view.polledAt = Date.now();
  if (!view.root) return;
  if (state.boot) renderHistory(state.boot.scans ?? []);
  const box = $("[data-progress]", view.root);
  box.hidden = !status.running && !status.scan_id;
  if (box.hidden) return;
  const errors = status.errors ?? [];
  const progress = status.progress ?? [];
  const added = number(status.added ?? 0);
  let head;
  if (status.queued) head = `排队中：前面还有任务，你排第 ${status.position} 位`;
  else if (status.running) head = `正在扫描${status.current ? `：${status.current}` : "…"}　已新增 ${added} 条信号`;
  else head = `上次扫描${status.finished_at ? `（${status.finished_at} 结束）` : "已结束"}：新增 ${added} 条信号`;
  const failed = progress.filter((p) => p.state === "failed").length;
  if (failed) head += `，${failed} 个数据源失败`;
  $("[data-progress-head]", view.root).textContent = head;
  renderSourceProgress(progress);
  renderTimes();
  clearInterval(view.ticker);
  if (status.running) view.ticker = setInterval(renderTimes, 1000);
  const notify = $("[data-scan-notify]", view.root);
  notify.hidden = !status.running || !globalThis.Notification || Notification.permission !== "default";
  $("[data-progress-raw]", view.root).hidden = !errors.length;
  $("[data-progress-raw-count]", view.root).textContent = `原始错误信息（${errors.length} 条）`;
  $("[data-progress-errors]", view.root).replaceChildren(...errors.map((e) => el("li", { text: e })));
  const log = $("[data-progress-log]", view.root);
  const lines = status.log ?? [];
  if (status.scan_id !== view.logScan || lines.length < view.logShown) {
    log.replaceChildren();
    view.logShown = 0;
    view.logScan = status.scan_id;
  }
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 8;
  log.append(...lines.slice(view.logShown).map((line) => el("li", { text: line })));
  view.logShown = lines.length;
  if (atEnd) log.scrollTop = log.scrollHeight;
  if (status.summary) showSummary(status.summary);
}

function renderSourceProgress(progress) {
  const done = progress.filter((p) => !["waiting", "collecting"].includes(p.state)).length;
  const bar = $("[data-progress-bar]", view.root);
  bar.hidden = !progress.length;
  bar.setAttribute("aria-valuemax", String(progress.length));
  bar.setAttribute("aria-valuenow", String(done));
  bar.setAttribute("aria-valuetext", `已采完 ${done}/${progress.length} 个数据源`);
  $("[data-progress-fill]", view.root).style.width = `${progress.length ? (100 * done) / progress.length : 0}%`;
  $("[data-progress-sources]", view.root).replaceChildren(
    ...progress.map((p) =>
      el("li", { "data-source-progress": p.id, "data-progress-state": p.state },
        el("span", { class: "progress-source", text: p.name || p.id }),
        el("span", { class: "progress-state", text: sourceStateText(p) }))),
  );
}

// Time spent and left move on between two polls; the estimate never goes below zero.
function renderTimes() {
  const status = view.status;
  const box = $("[data-progress-times]", view.root);
  if (!status?.running || !status.progress?.length) {
    box.textContent = "";
    return;
  }
  const since = Math.floor((Date.now() - view.polledAt) / 1000);
  const spent = (Number(status.elapsed_seconds) || 0) + since;
  const left = Math.max(0, (Number(status.eta_seconds) || 0) - since);
  box.textContent = `${sourcesDone(status.progress)} 个数据源 · 已用 ${duration(spent)} · ` +
    (left ? `预计还要 ${duration(left)}` : "快完成了");
}

// A scan may already run (the automatic one at start, or one from another tab).
async function checkScanOnce() {
  if (view.polling) return;
  let status;
  try {
    status = await api("/api/scan/status");
  } catch (err) {
    if (err.status !== 429) showMessage(failureText(err, "刷新本页可以重新查看进度。"), "error");
    return;
  }
  renderProgress(status);
  if (!status.running) return;
  setScanBusy(true);
  showMessage("已有扫描在进行，进度会自动刷新。");
  schedulePoll(POLL_MS);
}

export const actions = {
  "sources-default": () => tickSources((box) => box.dataset.default === "1"),
  "sources-none": () => tickSources(() => false),
  "scan-notify": askToNotify,
  "scan-result": () => {
    setStatus("");
    location.hash = "#/scan";
  },
};
export const submits = { "start-scan": startScan };
