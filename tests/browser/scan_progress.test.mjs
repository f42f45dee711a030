// A scan you can watch, in real Chromium against the real program with one slow source (GitHub,
// held back by the stand-in) and one failing source (Reddit, which the stand-in does not know):
// the start button in sight at desktop and phone width, each source's state in words, the time
// left, the live count in the history, and the notice on another screen when the scan ends.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

const SLOW_MS = 7000;
const SOURCES = ["hn", "reddit", "github"];

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream({ delays: { "/search/issues": SLOW_MS } });
  program = await startProgram(upstream);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

async function startScan(page) {
  await page.getByRole("button", { name: "清空" }).click();
  for (const id of SOURCES) await page.locator(`[data-sources] input[value="${id}"]`).check();
  // The whole history, so that Hacker News asks the path the stand-in answers.
  await page.locator("[data-keywords]").fill("invoice");
  await page.locator("[data-window]").selectOption("all");
  await page.locator("[data-scan-button]").click();
  await page.locator('[data-source-progress="github"][data-progress-state="collecting"]').waitFor({ timeout: 30000 });
}

async function setTheme(page, theme) {
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
}

async function buttonInSight(page, height) {
  const box = await page.locator("[data-scan-button]").boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= height, `开始扫描 in sight without scrolling (${JSON.stringify(box)})`);
}

test("at desktop width the scan shows each source, the estimate and the live count, and its end is announced on another screen", async () => {
  const page = await openPage(browser, program.url, { width: 1400, height: 1000 });
  await openScreen(page, program.url, "scan");
  await buttonInSight(page, 1000);
  await startScan(page);

  const status = await (await program.api("/api/scan/status")).json();
  const by = Object.fromEntries(status.progress.map((p) => [p.id, p]));
  assert.deepEqual(status.progress.map((p) => p.id), SOURCES);
  assert.equal(by.hn.state, "done");
  assert.ok(by.hn.added > 0, "Hacker News added signals");
  assert.equal(by.reddit.state, "failed");
  assert.match(by.reddit.error, /^[^a-zA-Z]*（HTTP 404）：/, "the failure in Chinese words with its status");
  assert.equal(by.github.state, "collecting");
  assert.ok(Number.isInteger(status.eta_seconds) && status.eta_seconds > 0, `an estimate (${status.eta_seconds})`);
  assert.equal(status.added, by.hn.added);

  const rows = page.locator("[data-progress-sources] li");
  await page.locator('[data-source-progress="hn"] .progress-state', { hasText: /^完成 \d+ 条$/ }).waitFor();
  assert.match(await rows.nth(1).innerText(), /失败：/);
  assert.match(await rows.nth(2).innerText(), /采集中/);
  assert.match(await page.locator("[data-progress-times]").innerText(), /1\/3 个数据源|2\/3 个数据源/);
  assert.match(await page.locator("[data-progress-times]").innerText(), /已用 \d+ 秒/);
  await page.locator("[data-scan-history] li", { hasText: "已新增" }).first().waitFor({ timeout: 15000 });
  assert.doesNotMatch(await page.locator("[data-scan-history] li").first().innerText(), /新增 0 条/);
  await shot(page, "scan-progress-desktop-dark");
  await setTheme(page, "light");
  await shot(page, "scan-progress-desktop-light");
  await setTheme(page, "dark");

  await page.goto(`${program.url}/#/radar`);
  const notice = page.locator("[data-status]", { hasText: "扫描结束" });
  await notice.waitFor({ timeout: 60000 });
  await shot(page, "scan-ended-notice-desktop");
  // 来源体检 says what the scan met: the failing source is no longer 未检查, nor 正常.
  const health = await (await program.api("/api/health/sources")).json();
  const row = (id) => health.sources.find((s) => s.id === id);
  assert.equal(row("hn").state, "ok");
  assert.equal(row("reddit").state, "malformed");
  assert.match(row("reddit").detail, /^扫描时读不懂对方的回答（HTTP 404）/);
  await notice.getByRole("link", { name: "查看扫描结果" }).click();
  await page.locator('section[data-screen="scan"]:not([hidden])').waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A program of its own: the scan routes allow 15 requests a minute per client, and the test
// before has used them.
test("at phone width the start button is in sight and the progress reads in one column", async () => {
  const phone = await startProgram(upstream);
  const page = await openPage(browser, phone.url, { width: 390, height: 844 });
  await openScreen(page, phone.url, "scan");
  await buttonInSight(page, 844);
  await startScan(page);
  await page.locator("[data-progress-sources]").scrollIntoViewIfNeeded();
  await shot(page, "scan-progress-phone-dark");
  await setTheme(page, "light");
  await shot(page, "scan-progress-phone-light");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 1, `the page does not scroll sideways (${overflow}px)`);
  await page.locator("[data-msg=scan]", { hasText: "扫描结束" }).waitFor({ timeout: 60000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
  phone.stop();
});
