// The first screen: the stored cards and signals, the scan loop and the reports, over the local API.

const NET_FAILURE = "连不上本地服务：请确认程序还在运行，然后刷新本页。";
// The /api/scan… routes share 15 requests per minute per client.
const POLL_MS = 5000;
const FIRST_POLL_MS = 2000;
const POLL_BACKOFF_MS = 20000;
// A queued scan starts a moment after the one before it ends.
const QUEUE_GRACE_POLLS = 3;
const SIGNALS_SHOWN = 50;
const CARDS_SHOWN = 30;
const QUOTE_SHOWN = 140;

const VERDICT_LABELS = { build_now: "立刻做", validate_first: "先验证", watch: "观察", kill: "放弃" };
const MONEY_LABELS = {
  L3_paying: "已付费",
  L2_explicit_wtp: "愿意付费",
  L1_time_cost: "耗时成本",
  L0_rant: "仅吐槽",
  none: "无付费线索",
};
const REGION_LABELS = { cn: "国内", intl: "国外" };
const REPORT_KINDS = { md: "Markdown", html: "网页版", xlsx: "Excel 表格" };
const GRADES = ["S", "A", "B", "C"];

const state = { boot: null, pollTimer: 0, waitingBehind: null, gracePolls: 0, stopped: false };

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];

class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function api(path, body) {
  const options =
    body === undefined
      ? {}
      : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  let response;
  try {
    response = await fetch(path, options);
  } catch {
    throw new ApiError(NET_FAILURE, 0);
  }
  let data;
  try {
    data = await response.json();
  } catch {
    throw new ApiError(
      `本地服务的回答无法读取（HTTP ${response.status}）：请刷新本页，一直这样就重启程序。`,
      response.status,
    );
  }
  if (data?.ok === false || !response.ok) {
    const message = data?.error || `请求没有成功（HTTP ${response.status}）：请稍后再试。`;
    throw new ApiError(message, response.status);
  }
  return data;
}

// A server message says what failed; the hint says what to do, unless the message already does.
function failureText(err, hint) {
  if (!(err instanceof ApiError)) return `页面出错了：${err.message}。请刷新本页。`;
  if (err.status === 0) return err.message;
  return /[。！？.!?]$/.test(err.message) ? `${err.message}${hint}` : `${err.message}。${hint}`;
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = String(value);
    else node.setAttribute(key, String(value));
  }
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

// Only web addresses become links; anything else (javascript:, data:) stays text.
function webHref(address) {
  if (typeof address !== "string" || !address) return null;
  try {
    const url = new URL(address, location.href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function outLink(address, label, download = false) {
  const href = webHref(address);
  if (!href) return null;
  return el("a", { href, target: download ? null : "_blank", rel: "noopener noreferrer", text: label });
}

function cut(text, limit) {
  const chars = [...String(text ?? "")];
  return chars.length > limit ? `${chars.slice(0, limit).join("")}…` : chars.join("");
}

function number(value) {
  return Number.isFinite(Number(value)) ? Number(value).toLocaleString("zh-CN") : "—";
}

function setStatus(text, kind = "info", ...extra) {
  const box = $("[data-status]");
  box.replaceChildren(text, ...extra);
  box.dataset.kind = kind;
  box.hidden = !text;
}

function showMessage(name, text, kind = "info") {
  const box = $(`[data-msg="${name}"]`);
  box.textContent = text;
  box.dataset.kind = kind;
  box.hidden = !text;
}

// ---- First-screen data --------------------------------------------------------------------------

async function loadBootstrap() {
  try {
    state.boot = await api("/api/bootstrap");
  } catch (err) {
    const retry = el("button", { type: "button", class: "link-button", "data-action": "reload", text: "重试" });
    setStatus(failureText(err, "请点重试或刷新本页。"), "error", " ", retry);
    return false;
  }
  setStatus("");
  renderBoot(state.boot);
  return true;
}

function renderBoot(boot) {
  renderBrand(boot.settings ?? {}, boot.app ?? {});
  renderSampleNote(boot.meta ?? {}, boot.first_run);
  renderStats(boot.stats ?? {});
  renderCards(boot.opportunities ?? []);
  renderSignalFilter(boot.sources ?? [], boot.stats?.by_source ?? {});
  renderSignals();
  renderSources(boot.sources ?? []);
  renderReports(boot.reports ?? []);
}

function renderBrand(settings, app) {
  const name = settings.brand_name || app.name || "Tolvane";
  $("[data-brand]").textContent = name;
  $("[data-brand-logo]").textContent = settings.brand_logo || "✦";
  $("[data-slogan]").textContent = settings.brand_slogan || "";
  document.title = name;
  if (/^#[0-9a-f]{3,8}$/i.test(settings.accent ?? "")) {
    document.documentElement.style.setProperty("--accent", settings.accent);
  }
  const facts = [`${app.name ?? name} v${app.version ?? "?"}`];
  if (app.data_date) facts.push(`数据日期 ${app.data_date}`);
  if (app.data_dir) facts.push(`数据目录 ${app.data_dir}`);
  $("[data-footer]").textContent = facts.join(" · ");
}

function renderSampleNote(meta, firstRun) {
  const note = $("[data-sample-note]");
  note.hidden = meta.sample !== true;
  if (note.hidden) return;
  const notice = (meta.notice_zh || "").replace(/^示例数据[：:]\s*/, "");
  const parts = [notice || "当前显示的是首次启动自带的演示样例，不是真实用户原话。跑一次扫描即可得到真实信号。"];
  if (!firstRun) parts.push("列表里仍混有样例：以扫描得到的真实信号为准。");
  $("[data-sample-text]").textContent = parts.join(" ");
}

function renderStats(stats) {
  for (const node of $$("[data-stat]")) node.textContent = number(stats[node.dataset.stat]);
}

function renderCards(cards) {
  const list = $("[data-cards]");
  const shown = cards.slice(0, CARDS_SHOWN);
  list.replaceChildren(...shown.map(cardItem));
  if (!cards.length) list.append(el("li", { class: "empty", text: "还没有机会卡：跑一次扫描后会按信号生成。" }));
  $("[data-cards-count]").textContent =
    cards.length > shown.length ? `共 ${cards.length} 张，列出前 ${shown.length} 张` : `共 ${cards.length} 张`;
}

function cardItem(card) {
  const grade = GRADES.includes(card.grade) ? card.grade : "";
  const verdict = card.final_verdict || card.verdict || "";
  const label = card.verdict_label || VERDICT_LABELS[verdict] || "待定";
  const evidence = Array.isArray(card.evidence) ? card.evidence.length : Number(card.signal_count) || 0;
  const total = Number.isFinite(Number(card.total)) ? `${Number(card.total).toFixed(1)} 分` : "未评分";
  return el(
    "li",
    { class: "opp" },
    el(
      "div",
      { class: "opp-head" },
      el("span", { class: `grade grade-${grade || "none"}`, title: "等级", text: grade || "—" }),
      el("h3", { text: card.name_zh || card.name || "未命名机会" }),
    ),
    card.one_liner_zh ? el("p", { class: "one-liner", text: card.one_liner_zh }) : null,
    el(
      "p",
      { class: "meta" },
      el("span", { class: `verdict verdict-${VERDICT_LABELS[verdict] ? verdict : "unknown"}`, text: label }),
      el("span", { text: total }),
      el("span", { text: `证据 ${evidence} 条` }),
    ),
  );
}

function renderSignalFilter(sources, bySource) {
  const select = $("[data-signal-filter]");
  const chosen = select.value;
  const known = new Set(sources.map((s) => s.id));
  const option = (id, name) => el("option", { value: id, text: `${name}（${bySource[id] ?? 0}）` });
  const extra = Object.keys(bySource).filter((id) => !known.has(id));
  select.replaceChildren(
    el("option", { value: "", text: "全部来源" }),
    ...sources.map((s) => option(s.id, s.name || s.id)),
    ...extra.map((id) => option(id, id)),
  );
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : "";
}

function renderSignals() {
  const source = $("[data-signal-filter]").value;
  const all = state.boot?.signals ?? [];
  const matching = source ? all.filter((s) => s.source === source) : all;
  const shown = matching.slice(0, SIGNALS_SHOWN);
  $("[data-signals]").replaceChildren(...shown.map(signalItem));
  let count;
  if (!all.length) count = "还没有信号：跑一次扫描就会出现在这里。";
  else if (!matching.length) count = "这个来源还没有信号：勾选它跑一次扫描试试。";
  else if (matching.length > shown.length) count = `共 ${matching.length} 条，显示前 ${shown.length} 条`;
  else count = `共 ${matching.length} 条`;
  $("[data-signals-count]").textContent = count;
}

function signalItem(signal) {
  const quote = signal.quote_zh || signal.quote || "";
  const heading = signal.title || quote || "（无标题）";
  const money = signal.money_level || "none";
  const meta = el(
    "p",
    { class: "meta" },
    el("span", { class: `money money-${MONEY_LABELS[money] ? money : "none"}`, text: MONEY_LABELS[money] || money }),
    signal.platform ? el("span", { text: signal.platform }) : null,
    REGION_LABELS[signal.region] ? el("span", { text: REGION_LABELS[signal.region] }) : null,
    el("span", { text: `分数 ${number(signal.signal_score)}` }),
    signal.date ? el("span", { text: signal.date }) : null,
    outLink(signal.url, "原文 ↗"),
  );
  return el(
    "li",
    { class: "signal" },
    el("p", { class: "signal-title", text: heading }),
    signal.title && quote ? el("p", { class: "quote", text: cut(quote, QUOTE_SHOWN) }) : null,
    meta,
  );
}

function renderReports(reports) {
  const list = $("[data-reports]");
  list.replaceChildren(
    ...reports.map((r) => fileItem(r.name, `/files/reports/${encodeURIComponent(r.name ?? "")}`, r.created_at)),
  );
  if (!reports.length) list.append(el("li", { class: "empty", text: "还没有报告：点上面的生成报告。" }));
}

function fileItem(label, url, note) {
  return el(
    "li",
    {},
    outLink(url, label) ?? el("span", { text: label }),
    note ? el("span", { class: "muted small", text: note }) : null,
    outLink(`${url}?download=1`, "下载", true),
  );
}

// ---- Scan ---------------------------------------------------------------------------------------

function renderSources(sources) {
  const grid = $("[data-sources]");
  // The user's ticks survive a reload of the data.
  if (grid.childElementCount) return;
  grid.replaceChildren(
    ...sources.map((s) =>
      el(
        "label",
        { class: "source", title: s.desc || null },
        el("input", { type: "checkbox", value: s.id, "data-default": s.default ? "1" : "0", checked: !!s.default }),
        el(
          "span",
          { class: "source-text" },
          el("span", { class: "source-name", text: s.name || s.id }),
          REGION_LABELS[s.region] ? el("span", { class: "chip", text: REGION_LABELS[s.region] }) : null,
          s.desc ? el("span", { class: "source-desc", text: s.desc }) : null,
        ),
      ),
    ),
  );
  const keywords = $("[data-keywords]");
  if (!keywords.value) keywords.value = state.boot?.settings?.scan_keywords ?? "";
}

function tickSources(pick) {
  for (const box of $$("[data-sources] input")) box.checked = pick(box);
}

function setScanBusy(busy) {
  const button = $("[data-scan-button]");
  button.disabled = busy || state.stopped;
  button.textContent = busy ? "扫描中…" : "开始扫描";
}

async function startScan() {
  const sources = $$("[data-sources] input:checked").map((box) => box.value);
  if (!sources.length) {
    showMessage("scan", "还没有勾选数据源：请至少勾选一个，再点开始扫描。", "error");
    return;
  }
  const keywords = $("[data-keywords]").value.trim();
  const body = { sources, keywords, window: $("[data-window]").value, mode: keywords ? "keyword" : "auto" };
  setScanBusy(true);
  showMessage("scan", "正在提交扫描…");
  let answer;
  try {
    answer = await api("/api/scan", body);
  } catch (err) {
    setScanBusy(false);
    showMessage("scan", failureText(err, "请调整后再点开始扫描。"), "error");
    return;
  }
  if (answer.queued) {
    state.waitingBehind = "";
    showMessage("scan", answer.message || `已加入扫描队列，第 ${answer.position} 位，轮到会自动开始。`);
  } else {
    state.waitingBehind = null;
    const kind = answer.mode === "keyword" ? "关键词扫描" : "自主扫描";
    showMessage("scan", `${kind}已开始：${answer.window_desc || ""}`);
  }
  $("[data-progress]").hidden = false;
  $("[data-progress-head]").textContent = "正在准备扫描…";
  $(".panel-scan .message").scrollIntoView({ behavior: "smooth", block: "nearest" });
  schedulePoll(FIRST_POLL_MS);
}

function schedulePoll(delay) {
  clearTimeout(state.pollTimer);
  if (!state.stopped) state.pollTimer = setTimeout(pollScan, delay);
}

async function pollScan() {
  let status;
  try {
    status = await api("/api/scan/status");
  } catch (err) {
    if (err.status === 429) {
      showMessage("scan", "查询进度太频繁，被暂时限流：稍等片刻会自动继续。");
      schedulePoll(POLL_BACKOFF_MS);
      return;
    }
    setScanBusy(false);
    showMessage("scan", failureText(err, "刷新本页可以重新查看进度。"), "error");
    return;
  }
  renderProgress(status);
  if (waitingForQueued(status)) {
    schedulePoll(POLL_MS);
    return;
  }
  setScanBusy(false);
  showMessage("scan", finishText(status), status.errors?.length ? "error" : "ok");
  await loadBootstrap();
}

function finishText(status) {
  const added = Number(status.added) || 0;
  const errors = status.errors?.length ?? 0;
  const result = added ? `扫描结束：新增 ${added} 条信号，列表已更新。` : "扫描结束：这次没有新增信号。";
  if (errors) return `${result}有 ${errors} 处出错（见下方）：可以检查网络、换几个数据源或稍后再扫。`;
  return added ? result : `${result}可以把时间窗改成「全部历史」或换关键词再试。`;
}

// True while a scan runs, and for a few polls after the scan ahead of ours ends.
function waitingForQueued(status) {
  if (state.waitingBehind === "") state.waitingBehind = status.scan_id ?? "";
  if (status.running) {
    if (state.waitingBehind !== null && status.scan_id !== state.waitingBehind) {
      state.waitingBehind = null;
      showMessage("scan", "排队的扫描已经开始，进度会自动刷新。");
    }
    state.gracePolls = 0;
    return true;
  }
  if (state.waitingBehind === null) return false;
  if (++state.gracePolls <= QUEUE_GRACE_POLLS) return true;
  state.waitingBehind = null;
  state.gracePolls = 0;
  return false;
}

function renderProgress(status) {
  const box = $("[data-progress]");
  box.hidden = !status.running && !status.scan_id;
  if (box.hidden) return;
  const errors = status.errors ?? [];
  const added = number(status.added ?? 0);
  let head;
  if (status.running) head = `正在扫描${status.current ? `：${status.current}` : "…"}　已新增 ${added} 条信号`;
  else head = `上次扫描${status.finished_at ? `（${status.finished_at} 结束）` : "已结束"}：新增 ${added} 条信号`;
  if (errors.length) head += `，${errors.length} 处出错`;
  $("[data-progress-head]").textContent = head;
  $("[data-progress-errors]").replaceChildren(...errors.map((e) => el("li", { text: e })));
  const log = $("[data-progress-log]");
  log.replaceChildren(...(status.log ?? []).map((line) => el("li", { text: line })));
  log.scrollTop = log.scrollHeight;
  const summary = $("[data-progress-summary]");
  summary.hidden = !status.summary;
  $("[data-summary-body]").replaceChildren(...markdownBlocks(status.summary ?? ""));
}

// The scan conclusion is Markdown; this renders its headings, lists, bold and links as DOM.
function markdownBlocks(source) {
  const blocks = [];
  let list = null;
  for (const raw of source.split("\n")) {
    const line = raw.trim();
    const item = /^[-*]\s+(.*)$/.exec(line);
    if (item) {
      if (!list) blocks.push((list = el("ul")));
      list.append(el("li", {}, ...inlineMarkdown(item[1])));
      continue;
    }
    list = null;
    if (!line) continue;
    const heading = /^#{1,6}\s+(.*)$/.exec(line);
    blocks.push(heading ? el("h4", {}, ...inlineMarkdown(heading[1])) : el("p", {}, ...inlineMarkdown(line)));
  }
  return blocks;
}

function inlineMarkdown(text) {
  const parts = [];
  const pattern = /\*\*(.+?)\*\*|\[([^\]]+)\]\(([^)\s]+)\)/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    parts.push(text.slice(last, match.index));
    if (match[1] !== undefined) parts.push(el("strong", { text: match[1] }));
    else parts.push(outLink(match[3], match[2]) ?? match[2]);
    last = match.index + match[0].length;
  }
  parts.push(text.slice(last));
  return parts.filter((part) => part !== "");
}

// A scan may already run (the automatic one at start, or one from another tab).
async function checkScanOnce() {
  let status;
  try {
    status = await api("/api/scan/status");
  } catch (err) {
    if (err.status !== 429) showMessage("scan", failureText(err, "刷新本页可以重新查看进度。"), "error");
    return;
  }
  renderProgress(status);
  if (!status.running) return;
  setScanBusy(true);
  showMessage("scan", "已有扫描在进行，进度会自动刷新。");
  schedulePoll(POLL_MS);
}

// ---- Report -------------------------------------------------------------------------------------

async function makeReport(button) {
  button.disabled = true;
  showMessage("report", "正在生成报告…");
  try {
    const answer = await api("/api/report", { external: false });
    const files = Object.entries(answer.files ?? {});
    $("[data-report-files]").replaceChildren(
      ...files.map(([kind, file]) => fileItem(REPORT_KINDS[kind] ?? kind, file.url, file.name)),
    );
    if (files.length) showMessage("report", "报告已生成：", "ok");
    else showMessage("report", "报告已生成，但没有可下载的文件：请再点一次生成报告。", "error");
    await loadBootstrap();
  } catch (err) {
    showMessage("report", failureText(err, "可以再点一次生成报告；一直失败请重启程序后再试。"), "error");
  } finally {
    button.disabled = state.stopped;
  }
}

// ---- Shell --------------------------------------------------------------------------------------

async function quit() {
  if (!confirm("确定要结束 Tolvane 吗？")) return;
  try {
    await api("/api/shutdown", {});
  } catch (err) {
    setStatus("退出请求没有送达：程序可能已经结束了。可以关闭这个页面。", "error");
    return;
  }
  state.stopped = true;
  clearTimeout(state.pollTimer);
  for (const button of $$("button")) button.disabled = true;
  setStatus("已退出。可以关闭这个页面了。", "ok");
}

function gotoScan() {
  $("#scan").scrollIntoView({ behavior: "smooth", block: "start" });
}

const ACTIONS = {
  quit,
  reload: loadBootstrap,
  "goto-scan": gotoScan,
  "sources-default": () => tickSources((box) => box.dataset.default === "1"),
  "sources-none": () => tickSources(() => false),
  "make-report": makeReport,
};
const CHANGES = { "filter-signals": renderSignals };
const SUBMITS = { "start-scan": startScan };

function bindHandlers() {
  document.addEventListener("click", (event) => {
    const target = event.target.closest("[data-action]");
    const handler = target && ACTIONS[target.dataset.action];
    if (!handler) return;
    event.preventDefault();
    handler(target, event);
  });
  document.addEventListener("change", (event) => {
    const handler = CHANGES[event.target.dataset?.change];
    if (handler) handler(event.target, event);
  });
  document.addEventListener("submit", (event) => {
    const handler = SUBMITS[event.target.dataset?.submit];
    if (!handler) return;
    event.preventDefault();
    handler(event.target, event);
  });
}

async function start() {
  bindHandlers();
  if (await loadBootstrap()) await checkScanOnce();
}

start();
