// 设置 → 提醒规则 in real Chromium against the real program: a rule is tried over the library and
// saved, a signal stored afterwards lights the 提醒 badge and the rule's count, reading clears
// them, and a rule the syntax refuses says why in place.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, seriousViolations, shot, startFakeUpstream, startProgram } from "./support.mjs";

const stored = {
  id: "sig-invoice", cluster: "test", source: "v2ex", region: "cn", platform: "V2EX", url: "https://www.v2ex.com/t/31",
  date: "2026-12-01", lang: "zh", title: "每个月手工核对发票，愿意付钱找个工具", quote: "几百张发票一张张对银行流水，愿意每月付 99",
  quote_zh: "", persona: "", pain: "", pain_zh: "", workaround: "", money_signal: "", money_level: "L2_explicit_wtp",
  frequency: "monthly", audience_hint: "", ai_fit: "A", confidence: "high", notes: "", collected_at: "2026-12-01",
  status: "new", dedupe_key: "watch-invoice", signal_score: 66,
};

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals: [stored] } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

const rulesPanel = (page) => page.locator("#watch-rules");

test("a rule is tried, saved, lights the badge when a new signal matches and is read", async () => {
  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "settings/watch");
  const panel = rulesPanel(page);
  await panel.getByText("还没有规则").waitFor();
  assert.equal(await page.locator("[data-watch-badge]").isHidden(), true);

  await panel.getByLabel("关注的词").fill("发票 OR 对账");
  await panel.getByRole("button", { name: "试一下" }).click();
  // What the library holds now, the first-run samples among it, as the route counts it.
  const trial = await (await program.api("/api/watch/rules/test", { query: "发票 OR 对账" })).json();
  assert.ok(trial.count >= 1);
  await panel.getByText(`库里现在有 ${trial.count} 条会匹配`).waitFor();
  assert.deepEqual(await panel.locator("[data-watch-out=form] li a").allTextContents(), trial.signals.map((s) => s.title));

  await panel.getByLabel("规则名称").fill("发票对账");
  await panel.getByLabel("提醒方式").selectOption("instant");
  await panel.getByRole("button", { name: "保存规则" }).click();
  await panel.getByText("已保存「发票对账」").waitFor();
  const row = panel.locator(".watch-rule", { hasText: "发票对账" });
  await row.getByText("还没发送过").waitFor();
  await panel.getByText("还没设置通知方式").waitFor();

  // A complaint captured now is matched as it is stored.
  const captured = await program.api("/api/capture", { url: "https://example.com/own", title: "开发票太麻烦了",
    quote: "每次开发票都要登录三个系统，谁能做个工具我马上付钱" });
  assert.equal((await captured.json()).added, 1);
  await page.reload();
  await page.locator("[data-watch-badge]", { hasText: "提醒 1" }).waitFor();
  await row.locator(".count-badge", { hasText: "1" }).waitFor();
  await panel.locator("[data-watch-inbox] li", { hasText: "开发票太麻烦了" }).waitFor();
  await shot(page, "watch-rules-desktop");
  assert.deepEqual(await seriousViolations(page), []);

  await row.getByRole("button", { name: "标为已读" }).click();
  await page.locator("[data-watch-badge]").waitFor({ state: "hidden" });
  assert.equal(await row.locator(".count-badge").count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a rule the syntax refuses says why, and the panel fits a phone", async () => {
  const page = await openPage(browser, program.url, { width: 390 });
  await openScreen(page, program.url, "settings/watch");
  const panel = rulesPanel(page);
  await panel.getByLabel("关注的词").fill("发票 OR");
  await panel.getByRole("button", { name: "试一下" }).click();
  await panel.getByText("「OR」的两边都要有词，例如：发票 OR 对账").waitFor();
  await panel.scrollIntoViewIfNeeded();
  await shot(page, "watch-rules-phone");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 1, `the page itself does not scroll sideways (${overflow}px)`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
