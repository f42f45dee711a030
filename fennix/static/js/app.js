// Entry module: wires the screens to the hash router, the dispatch tables and the keyboard.
import { failureText } from "./api.js";
import { $, $$, el, setStatus } from "./dom.js";
import { applySettingsTheme, toggleTheme } from "./theme.js";
import { loadBoot, onBoot, siteMode, state } from "./state.js";
import { quit } from "./shell.js";
import * as radar from "./screens/radar.js";
import * as scan from "./screens/scan.js";
import * as card from "./screens/card.js";
import * as today from "./screens/today.js";
import * as assistant from "./screens/assistant.js";
import * as reports from "./screens/reports.js";
import * as trends from "./screens/trends.js";
import * as settingsScreen from "./screens/settings.js";
import * as health from "./screens/health.js";
import * as onboarding from "./screens/onboarding.js";
import * as watchRules from "./screens/watch_rules.js";
import * as usage from "./usage.js";

const SCREENS = { radar, scan, card, today, trends, assistant, reports, settings: settingsScreen, health };
// The tabs in their order, keys 1 to 8, as the shortcut sheet lists them.
const KEY_SCREENS = ["radar", "scan", "today", "trends", "assistant", "reports", "settings", "health"];

const ACTIONS = { quit, reload: start, "toggle-theme": toggleTheme };
const CHANGES = {};
const SUBMITS = {};
const INPUTS = {};
for (const screen of [...Object.values(SCREENS), onboarding, usage, watchRules]) {
  Object.assign(ACTIONS, screen.actions);
  Object.assign(CHANGES, screen.changes);
  Object.assign(SUBMITS, screen.submits);
  Object.assign(INPUTS, screen.inputs);
}

const mounted = new Set();

// Routes: #/radar, #/scan, #/card/<id>, #/today, #/trends, #/assistant, #/reports, #/settings;
// what follows a "?" is the screen's own state (the radar's search).
function route() {
  const [name = "radar", ...rest] = location.hash.replace(/^#\/?/, "").split("?")[0].split("/");
  const id = SCREENS[name] ? name : "radar";
  const param = rest.length ? decodeURIComponent(rest.join("/")) : "";
  for (const box of $$("[data-screen]")) box.hidden = box.dataset.screen !== id;
  for (const link of $$("[data-nav]")) {
    if (link.dataset.nav === (id === "card" ? "radar" : id)) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  const root = $(`[data-screen="${id}"]`);
  if (!mounted.has(id)) {
    SCREENS[id].mount(root);
    mounted.add(id);
  }
  SCREENS[id].show?.(param);
  document.body.dataset.current = id;
}

function bindHandlers() {
  document.addEventListener("click", (event) => {
    const target = event.target.closest("[data-action]");
    const handler = target && ACTIONS[target.dataset.action];
    if (!handler) return;
    event.preventDefault();
    handler(target, event);
  });
  for (const [kind, table] of [["change", CHANGES], ["input", INPUTS]]) {
    document.addEventListener(kind, (event) => {
      const handler = table[event.target.dataset?.[kind]];
      if (handler) handler(event.target, event);
    });
  }
  document.addEventListener("submit", (event) => {
    const handler = SUBMITS[event.target.dataset?.submit];
    if (!handler) return;
    event.preventDefault();
    handler(event.target, event);
  });
  document.addEventListener("keydown", shortcut);
  // Only screen addresses route; the skip link's #main only moves the focus.
  window.addEventListener("hashchange", () => (location.hash === "" || location.hash.startsWith("#/")) && route());
}

// Keys of the whole page; a screen's own keys (its `keys`: [key, what it does, run]) work while it
// is shown. None of them while the user types in a field.
const PAGE_KEYS = [["/", "搜索信号"], ["T", "切换深色/浅色主题"], ["?", "显示本说明"], ["Esc", "关闭弹窗"]];

function shortcut(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target.closest("input:not([type=checkbox]):not([type=radio]), textarea, select, [contenteditable], dialog[open]")) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const own = SCREENS[document.body.dataset.current]?.keys?.find(([k]) => k === key);
  const index = "12345678".indexOf(key);
  if (own) own[2]();
  else if (index >= 0) location.hash = `#/${KEY_SCREENS[index]}`;
  else if (key === "/") {
    if (!location.hash.startsWith("#/radar")) location.hash = "#/radar";
    requestAnimationFrame(() => $("[data-signal-search]")?.focus());
  } else if (key === "t") toggleTheme();
  else if (key === "?") $("[data-shortcuts]").showModal();
  else return;
  event.preventDefault();
}

// The shortcut sheet, written from the tabs and the key tables so that it lists what exists.
function renderShortcuts() {
  const kbd = (k) => el("kbd", { text: k });
  const line = (keys, text) => [el("dt", {}, ...keys), el("dd", { text })];
  const tabs = KEY_SCREENS.map((id) => $(`[data-nav="${id}"]`).textContent.trim());
  $("[data-shortcut-list]").replaceChildren(...line([kbd("1"), "–", kbd(String(KEY_SCREENS.length))], tabs.join("、")),
    ...PAGE_KEYS.flatMap(([k, text]) => line([kbd(k)], text)));
  $("[data-shortcut-radar]").replaceChildren(...radar.keys.flatMap(([k, text]) => line([kbd(k)], text)));
}

function renderShell(boot) {
  const settings = boot.settings ?? {};
  const app = boot.app ?? {};
  const name = settings.brand_name || app.name || "Tolvane";
  $("[data-brand]").textContent = name;
  $("[data-brand-logo]").textContent = settings.brand_logo || "✦";
  $("[data-slogan]").textContent = settings.brand_slogan || "";
  document.title = name;
  applySettingsTheme(settings);
  // On the site the program keeps running for everyone; this button only leaves the workbench.
  const quit = $("[data-action='quit']");
  quit.textContent = siteMode() ? "离开工作台" : "退出";
  quit.title = siteMode() ? "回到网站首页" : "结束程序";
  const facts = [`${app.name ?? name} v${app.version ?? "?"}`];
  if (app.data_date) facts.push(`数据日期 ${app.data_date}`);
  if (app.data_dir) facts.push(`数据目录 ${app.data_dir}`);
  $("[data-footer]").replaceChildren(facts.join(" · "), " · 按 ? 查看快捷键");
}

async function start() {
  try {
    await loadBoot();
  } catch (err) {
    const retry = el("button", { type: "button", class: "link-button", "data-action": "reload", text: "重试" });
    setStatus(failureText(err, "请点重试或刷新本页。"), "error", " ", retry);
    return;
  }
  setStatus("");
  route();
  watchRules.startBadge();
  onboarding.maybeShow(state.boot);
}

// What sticks under the header stands at its height, which changes with the width.
function followHeaderHeight() {
  const bar = $(".bar");
  new ResizeObserver(() => document.documentElement.style.setProperty("--bar-h", `${bar.offsetHeight}px`)).observe(bar);
}

onBoot(renderShell);
renderShortcuts();
followHeaderHeight();
bindHandlers();
start();
