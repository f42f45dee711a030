// 市场空白 in real Chromium against the real program: a card whose paying complaints come only
// from abroad and one whose come only from home are listed first on the trends screen, each
// with its label, both sides' counts and the loud side's three strongest quotes with their
// links, at desktop and phone width; the radar marks the two cards.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, seriousViolations, shot, startFakeUpstream, startProgram } from "./support.mjs";

const ABROAD = "opp-gap-abroad";
const HOME = "opp-gap-home";

function localDate(daysAgo) {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// `count` posts of one region over the last ten weeks; the first `paying` of them offer money,
// the strongest first.
function posts(prefix, region, count, paying, title, quote) {
  return Array.from({ length: count }, (_, i) => ({
    id: `sig-${prefix}-${i}`, cluster: "test", source: region === "cn" ? "v2ex" : "hn", region,
    platform: region === "cn" ? "V2EX" : "Hacker News", url: `https://example.com/${prefix}/${i}`,
    date: localDate(7 * (i % 10) + 1), lang: region === "cn" ? "zh" : "en", title: `${title} ${i}`,
    quote: `${quote} #${i}`, money_level: i === 0 ? "L3_paying" : i < paying ? "L2_explicit_wtp" : "L1_time_cost",
    status: "new", dedupe_key: `${prefix}-${i}`, signal_score: 90 - i,
  }));
}

const signals = [
  ...posts("abroad", "intl", 10, 3, "宠物寄养 bookings by hand", "Our 宠物寄养 shop still books stays on paper; I'd pay $20/month for a calendar"),
  ...posts("abroad-home", "cn", 1, 0, "宠物寄养排班好乱", "宠物寄养店排班全靠记"),
  ...posts("home", "cn", 9, 2, "渔具店返修单又丢了", "渔具店的鱼竿返修单全靠纸条，谁做个小程序我愿意付费"),
];

const card = (id, name, persona) => ({
  id, name_zh: name, one_liner_zh: name, persona_zh: persona, verdict: "validate_first",
  scores: { pay_willingness: 7, supply_gap: 7, pain_frequency: 7, solo_feasibility: 7, ai_leverage: 7, moat: 7, speed_to_cash: 7, distribution: 7 },
});

let upstream, program, browser, gaps;
const oneSided = () => gaps.cards.filter((c) => ["intl_only", "cn_only"].includes(c.gap));

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals, opportunities: [
    card(ABROAD, "宠物寄养排班日历", "宠物寄养店"), card(HOME, "渔具店鱼竿返修登记", "渔具店主")] } });
  browser = await launchBrowser();
  gaps = await (await program.api("/api/gaps")).json();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

test("/api/gaps reads the two one-sided cards and the first screen carries a gap on every card", async () => {
  const abroad = gaps.cards.find((c) => c.id === ABROAD);
  assert.equal(abroad.gap, "intl_only");
  assert.deepEqual([abroad.intl.signals, abroad.intl.paying, abroad.cn.signals, abroad.cn.paying], [10, 3, 1, 1]);
  assert.deepEqual(abroad.quotes.map((q) => q.url), [0, 1, 2].map((i) => `https://example.com/abroad/${i}`));
  assert.equal(gaps.cards.find((c) => c.id === HOME).gap, "cn_only");
  const order = ["intl_only", "cn_only", "both", "thin"];
  const listed = gaps.cards.map((c) => order.indexOf(c.gap));
  assert.deepEqual(listed, [...listed].sort((a, b) => a - b), "one-sided first");
  const boot = await (await program.api("/api/bootstrap")).json();
  assert.ok(boot.opportunities.length >= 2);
  assert.ok(boot.opportunities.every((c) => ["intl_only", "cn_only", "both", "thin"].includes(c.gap)));
});

test("the trends screen lists the one-sided cards first with their strongest quotes", async () => {
  for (const [kind, width, height] of [["desktop", 1280, 1000], ["phone", 390, 844]]) {
    const page = await openPage(browser, program.url, { width, height });
    await page.goto(`${program.url}/#/trends`);
    const group = page.locator('[data-gap-group="机会卡"]');
    const abroad = group.locator(`[data-gap-row="${ABROAD}"]`);
    await abroad.waitFor();
    assert.deepEqual(await group.locator(".gap-list").first().locator(":scope > [data-gap-row]").evaluateAll((rows) => rows.map((r) => r.dataset.gapRow)),
      oneSided().map((c) => c.id));
    assert.equal(await abroad.locator(".gap-badge").innerText(), "国外已验证、国内空白");
    const intl = gaps.cards.find((c) => c.id === ABROAD).intl;
    assert.equal(await abroad.locator('[data-gap-side="intl"]').innerText(), `国外 10 条（付费 3） ${intl.label}`);
    assert.match(await abroad.locator('[data-gap-side="cn"]').innerText(), /^国内 1 条（付费 1） 样本太少$/);
    const quotes = abroad.locator(".gap-quotes li");
    assert.equal(await quotes.count(), 3);
    assert.equal(await quotes.first().locator("q").innerText(),
      "Our 宠物寄养 shop still books stays on paper; I'd pay $20/month for a calendar #0");
    assert.deepEqual(await quotes.locator("a").evaluateAll((links) => links.map((a) => [a.textContent, a.href, a.rel])),
      [0, 1, 2].map((i) => ["原帖", `https://example.com/abroad/${i}`, "noopener noreferrer"]));
    const home = group.locator(`[data-gap-row="${HOME}"]`);
    assert.equal(await home.locator(".gap-badge").innerText(), "国内已验证、国外空白");
    assert.match(await home.locator(".gap-quotes li").first().innerText(), /渔具店的鱼竿返修单全靠纸条.*#0\nV2EX · \d{4}-\d{2}-\d{2} · 已付费 原帖/);
    assert.match(await page.locator("[data-gap-rule]").innerText(), /一边至少 8 条、其中至少 2 条愿意付费或已付费，另一边不超过 1 条/);
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(sideways, false, `${kind}: the page scrolls sideways`);
    await page.locator("[data-gaps-panel]").scrollIntoViewIfNeeded();
    await shot(page, `market-gaps-${kind}-dark`);
    assert.deepEqual(await seriousViolations(page), [], `${kind}, dark`);
    await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
    await shot(page, `market-gaps-${kind}-light`);
    assert.deepEqual(await seriousViolations(page), [], `${kind}, light`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("the radar marks a one-sided card and leads to 市场空白", async () => {
  const page = await openPage(browser, program.url);
  await page.goto(`${program.url}/#/radar`);
  const item = page.locator("[data-cards] li", { has: page.locator(`a[href="#/card/${ABROAD}"]`) });
  const badge = item.locator("[data-card-gap]");
  await badge.waitFor();
  assert.equal(await badge.innerText(), "国外已验证、国内空白");
  assert.equal(await page.locator("[data-cards] [data-card-gap]").count(), oneSided().length);
  await item.scrollIntoViewIfNeeded();
  await shot(page, "market-gaps-radar");
  await badge.click();
  await page.locator(`[data-gap-row="${ABROAD}"]`).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
