// 来源体检 in real Chromium against the real program: the table before and after a check, the
// state written beside its colour, the history dots, and the page free of serious accessibility
// findings and console errors.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startFakeUpstream, startProgram } from "./support.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const STATE_WORDS = ["正常", "无内容", "被拒绝", "被限流", "超时", "网络不通", "格式异常", "未配置"];

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

async function healthScreen(width) {
  const page = await openPage(browser, program.url, { width });
  await page.goto(`${program.url}/#/health`);
  await page.locator('[data-screen="health"] tbody tr').first().waitFor();
  return page;
}

test("the health screen checks every source and shows each state in words and colour", async () => {
  const page = await healthScreen(1280);
  const hn = page.locator('tr[data-source="hn"]');
  assert.equal(await hn.locator(".health-state").textContent(), "未检查");
  assert.match(await page.locator('[data-health="status"]').textContent(), /还没有检查过/);

  await page.getByRole("button", { name: "重新检查" }).click();
  await page.locator('[data-health="status"]', { hasText: "上次检查" }).waitFor({ timeout: 40000 });

  const rows = page.locator('[data-screen="health"] tbody tr');
  assert.ok((await rows.count()) >= 18, "every source and search engine has a row");
  assert.equal(await hn.locator(".health-state").textContent(), "正常");
  assert.equal(await hn.locator(".health-state").getAttribute("data-state"), "ok");
  assert.match(await hn.locator(".health-detail").textContent(), /正常：读到 \d+ 条内容/);
  assert.notEqual(await hn.locator("td").nth(3).textContent(), "—", "the last ok time is shown");
  assert.equal(await hn.locator(".health-dot").count(), 1);
  assert.match(await hn.locator(".health-dots").getAttribute("aria-label"), /最近 1 次：正常 1 次/);
  for (const word of await page.locator(".health-state").allTextContents()) {
    assert.ok(STATE_WORDS.includes(word), `state word: ${word}`);
  }
  const colours = await page.locator(".health-state").evaluateAll((nodes) => new Set(nodes.map((n) => getComputedStyle(n).color)).size);
  assert.ok(colours >= 2, "different states, different colours");
  const bilibili = page.locator('tr[data-source="bilibili"]');
  assert.notEqual(await bilibili.locator(".health-state").textContent(), "正常");
  assert.ok((await bilibili.locator(".health-detail").textContent()).length > 10, "a failing source says why");
  // Not set up is said as such, not as a fault.
  assert.equal(await page.locator('tr[data-source="rsshub_cn"] .health-state').textContent(), "未配置");
  await shot(page, "health-desktop");

  await page.addScriptTag({ content: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "best-practice"] }));
  const serious = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id);
  assert.deepEqual(serious, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the health table stays readable at phone width", async () => {
  const page = await healthScreen(390);
  await page.locator('tr[data-source="hn"] .health-state', { hasText: "正常" }).waitFor();
  await shot(page, "health-phone");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 1, `the page itself does not scroll sideways (${overflow}px)`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
