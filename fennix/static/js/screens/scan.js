// 扫描: sources, keywords, window and mode; the live progress while a scan runs; the conclusion,
// the history and the signals of the latest scan.
import { ApiError, api, failureText } from "../api.js";
import { $, el, outLink, setMessage } from "../dom.js";
import { cut, number, signalHeading } from "../format.js";
import { markdown } from "../markdown.js";
import { loadBoot, onBoot, settings, state } from "../state.js";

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

const view = { root: null, timer: 0, logShown: 0, logScan: "", waitingBehind: null, gracePolls: 0, checked: false };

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
          el(
            "fieldset",
            { class: "sources" },
            el("legend", {}, "数据源",
              el("button", { type: "button", class: "link-button", "data-action": "sources-default", text: "默认" }),
              el("button", { type: "button", class: "link-button", "data-action": "sources-none", text: "清空" })),
            el("div", { class: "source-grid", "data-sources": true }),
          ),
          el("label", { class: "field" }, el("span", { text: "关键词" }),
            el("input", { type: "text", "data-keywords": true, autocomplete: "off",
              placeholder: "例如：发票, 对账（逗号分隔；留空则自主扫描）" })),
          el("div", { class: "field-row" },
            el("label", { class: "field wide" }, el("span", { text: "时间窗" }), el("select", { "data-window": true }, options(WINDOWS))),
            el("label", { class: "field wide" }, el("span", { text: "方式" }), el("select", { "data-mode": true }, options(MODES))),
            el("label", { class: "field" }, el("span", { text: "每个源最多" }),
              el("input", { type: "number", min: "1", max: "200", "data-limit": true, inputmode: "numeric" }))),
          el("button", { type: "submit", class: "primary-button", "data-scan-button": true, text: "开始扫描" }),
        ),
        el("p", { class: "message", "data-msg": "scan", hidden: true, role: "status" }),
        el(
          "div",
          { class: "progress", "data-progress": true, hidden: true },
          el("p", { class: "progress-head", "data-progress-head": true, role: "status" }),
          el("ul", { class: "errors", "data-progress-errors": true }),
          el("ol", { class: "log", "data-progress-log": true, tabindex: "0", "aria-label": "扫描进度日志" }),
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
}

export function show() {
  if (view.checked) return;
  view.checked = true;
  checkScanOnce();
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

function renderHistory(scans) {
  const list = $("[data-scan-history]", view.root);
  list.replaceChildren(
    ...scans.map((scan) =>
      el("li", {},
        el("span", { text: `${scan.started_at || "?"} · ${scan.mode === "keyword" ? "关键词" : "自主"} · 新增 ${number(scan.added)} 条` }),
        scan.keywords ? el("span", { class: "muted small", text: `关键词：${scan.keywords}` }) : null,
        el("span", { class: "chip", text: scan.status === "done" ? "完成" : scan.status === "running" ? "进行中" : "中断" })),
    ),
  );
  if (!scans.length) list.append(el("li", { class: "empty", text: "还没有扫描记录。" }));
}

async function loadLatest() {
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
  const button = $("[data-scan-button]", view.root);
  button.disabled = running || state.stopped;
  button.textContent = running ? "扫描进行中…" : "开始扫描";
}

function showMessage(text, kind) {
  setMessage($("[data-msg='scan']", view.root), text, kind);
}

async function startScan(form) {
  const sources = [...form.querySelectorAll("[data-sources] input:checked")].map((box) => box.value);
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
  if (!state.stopped) view.timer = setTimeout(poll, delay);
}

async function poll() {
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
  const errors = status.errors?.length ?? 0;
  const added = Number(status.added) || 0;
  let text = added ? `扫描结束：新增 ${added} 条信号，列表已更新。` : "扫描结束：这次没有新增信号。";
  if (errors) text += `有 ${errors} 处出错（见下方）：可以检查网络、换几个数据源或稍后再扫。`;
  else if (!added) text += "可以把时间窗改成「全部历史」或换关键词再试。";
  showMessage(text, errors ? "error" : "ok");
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

// Appends only the new log lines, so the log does not jump while the user reads it.
function renderProgress(status) {
  const box = $("[data-progress]", view.root);
  box.hidden = !status.running && !status.scan_id;
  if (box.hidden) return;
  const errors = status.errors ?? [];
  const added = number(status.added ?? 0);
  let head;
  if (status.queued) head = `排队中：前面还有任务，你排第 ${status.position} 位`;
  else if (status.running) head = `正在扫描${status.current ? `：${status.current}` : "…"}　已新增 ${added} 条信号`;
  else head = `上次扫描${status.finished_at ? `（${status.finished_at} 结束）` : "已结束"}：新增 ${added} 条信号`;
  if (errors.length) head += `，${errors.length} 处出错`;
  $("[data-progress-head]", view.root).textContent = head;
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

// A scan may already run (the automatic one at start, or one from another tab).
async function checkScanOnce() {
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
};
export const submits = { "start-scan": startScan };
