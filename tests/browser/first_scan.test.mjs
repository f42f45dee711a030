// After the first scan against the local stand-ins: the seeded samples step aside from the first
// screen and the reports (and come back labelled when asked for), and no code a record carries
// (money levels, markets and regions, source ids, scan modes, verdicts, the owner-only refusal)
// reaches a user as text on any screen of the interface, in the Markdown and HTML reports or on
// the site's card pages. The workbook is checked by the report unit tests.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, startFakeUpstream, startProgram } from "./support.mjs";

// Codes no Chinese text ever holds.
const CODES = /L[0-3]_[a-z_]+|\bwebsearch\b|\bappstore(_cn)?\b|\brss(hub)?_cn\b|\bbuild_now\b|\bvalidate_first\b|owner only/;
// Codes that are also English words: wrong only as a whole label, cell or option.
const WORD_CODES = new Set(["none", "both", "china", "global", "cn", "intl", "hn", "reddit", "github", "capture", "auto", "keyword", "watch", "kill", "high", "medium", "low"]);
const SCREENS = ["radar", "scan", "today", "trends", "assistant", "reports", "settings", "health"];

let upstream, desktop, site, browser;

before(async () => {
  upstream = await startFakeUpstream();
  [desktop, site] = await Promise.all([startProgram(upstream), startProgram(upstream, { args: ["--site"] })]);
  browser = await launchBrowser();
  for (const program of [desktop, site]) {
    const started = await (await program.api("/api/scan", { sources: ["hn"], keywords: "invoice", window: "all", mode: "keyword" })).json();
    assert.equal(started.ok, true, JSON.stringify(started));
    for (let i = 0; i < 600; i++) {
      const status = await (await program.api("/api/scan/status")).json();
      if (!status.running && status.finished_at) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await program.api("/api/opps/refresh");
  }
  const boot = await (await desktop.api("/api/bootstrap")).json();
  assert.ok(boot.signals.some((s) => s.scan_id) && boot.signals.every((s) => !s.sample), "the scan stored the user's own signals");
});

after(async () => {
  await browser?.close();
  desktop?.stop();
  site?.stop();
  upstream?.close();
});

// The codes found in a page's visible text and in the text of its smallest elements.
async function codesOnPage(page) {
  const { text, labels } = await page.evaluate(() => {
    const leaves = [...document.querySelectorAll("body *")].filter((node) => node.children.length === 0 && node.checkVisibility?.() !== false);
    return { text: document.body.innerText, labels: leaves.map((node) => node.textContent.trim()) };
  });
  return [...(text.match(new RegExp(CODES, "g")) ?? []), ...labels.filter((label) => WORD_CODES.has(label))];
}

// A report's text without markup (class names are no text), and its table cells.
function codesInReport(report) {
  const text = report.replace(/<style[\s\S]*?<\/style>/g, "").replace(/<[^>]*>/g, " ");
  const cells = [...report.matchAll(/\|\s*([^|\n]+?)\s*(?=\|)|<t[dh][^>]*>([^<]*)</g)].map((m) => (m[1] ?? m[2]).trim());
  return [...(text.match(new RegExp(CODES, "g")) ?? []), ...cells.filter((cell) => WORD_CODES.has(cell))];
}

test("the samples step aside once the scan stored signals, and come back labelled when asked for", async () => {
  const today = new Date().toLocaleDateString("sv-SE");
  const boot = await (await desktop.api("/api/bootstrap")).json();
  assert.equal(boot.app.data_date, today);
  assert.ok(boot.opportunities.length && boot.opportunities.every((card) => !card.sample), "no sample card is listed");
  assert.equal(boot.stats.samples, 0);
  const { files } = await (await desktop.api("/api/report", { external: false })).json();
  const md = await (await fetch(`${desktop.url}${files.md.url}`)).text();
  assert.match(md, new RegExp(`^# Tolvane 报告 · ${today}\n`));
  assert.match(md, new RegExp(`数据口径：${boot.stats.signals} 条真实需求信号`));

  await desktop.api("/api/settings", { settings: { show_samples: "1" } });
  const all = await (await desktop.api("/api/bootstrap")).json();
  const samples = all.signals.filter((s) => s.sample);
  assert.ok(samples.length > 0 && all.stats.samples === samples.length, "the samples are back, marked");
  const again = await (await desktop.api("/api/report", { external: false })).json();
  const labelled = await (await fetch(`${desktop.url}${again.files.md.url}`)).text();
  assert.match(labelled, new RegExp(`${all.stats.signals} 条需求信号（含 ${samples.length} 条示例，不是真实原话）`));
  assert.match(labelled, /（示例） \|/);
  await desktop.api("/api/settings", { settings: { show_samples: "0" } });
});

test("every screen of the interface and the card page show words, not codes", async () => {
  const page = await openPage(browser, desktop.url);
  const { opportunities } = await (await desktop.api("/api/bootstrap")).json();
  for (const name of [...SCREENS, `card/${encodeURIComponent(opportunities[0].id)}`]) {
    await openScreen(page, desktop.url, name);
    await page.waitForLoadState("networkidle");
    assert.deepEqual(await codesOnPage(page), [], name);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the Markdown and HTML reports show words, not codes", async () => {
  const { files } = await (await desktop.api("/api/report", { external: false })).json();
  for (const format of ["md", "html"]) {
    const text = await (await fetch(`${desktop.url}${files[format].url}`)).text();
    assert.deepEqual(codesInReport(text), [], format);
  }
});

test("the site's radar, card, sample and landing pages show words, not codes", async () => {
  const page = await openPage(browser, site.url, { skipOnboarding: false });
  const { items } = await (await site.api("/api/public/opportunities")).json();
  assert.ok(items.length, "the site lists cards");
  for (const path of ["/fennix", `/card/${encodeURIComponent(items[0].id)}`, "/sample", `/l/${encodeURIComponent(items[0].id)}`]) {
    await page.goto(`${site.url}${path}`, { waitUntil: "networkidle" });
    assert.deepEqual(await codesOnPage(page), [], path);
  }
  await page.context().close();
});
