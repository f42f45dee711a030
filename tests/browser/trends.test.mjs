// Pain trends in real Chromium against the real program: a card whose signals grow over the
// last twelve weeks shows its sparkline and "上升" on the radar, and the trends screen draws the
// twelve weeks of every card and theme with the 国内/国外 split, at desktop and phone width.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startFakeUpstream, startProgram } from "./support.mjs";

// Signals in each of the twelve weeks, oldest first: B = 8 against A = 2, so the card is rising.
const WEEKLY = [0, 0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 3];
const CARD = "opp-trend";

function localDate(daysAgo) {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// Today minus whole weeks falls on the same weekday of the week wanted.
function trendSignals() {
  const out = [];
  WEEKLY.forEach((count, week) => {
    for (let i = 0; i < count; i++) {
      const n = out.length;
      out.push({ id: `sig-trend-${n}`, cluster: "test", source: n % 2 ? "hn" : "v2ex", region: n % 2 ? "intl" : "cn",
        platform: "测试", url: `https://example.com/trend/${n}`, date: localDate(7 * (11 - week)), lang: "zh",
        title: `鱼竿返修单又丢了 ${n}`, quote: "钓友每周都在群里找返修记录", status: "new", dedupe_key: `trend-${n}`, signal_score: 60 });
    }
  });
  return out;
}

const trendCard = {
  id: CARD, name_zh: "渔具店鱼竿返修单", one_liner_zh: "给小渔具店的返修登记", persona_zh: "小渔具店老板",
  scores: { pay_willingness: 9, supply_gap: 9, pain_frequency: 9, solo_feasibility: 9, ai_leverage: 9, moat: 9, speed_to_cash: 9, distribution: 9 },
  verdict: "build_now",
};

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals: trendSignals(), opportunities: [trendCard] } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

test("a card whose complaints grow shows its sparkline and 上升 on the radar and its own page", async () => {
  const trends = await (await program.api("/api/trends")).json();
  assert.deepEqual(trends.cards.find((c) => c.id === CARD).counts, WEEKLY);

  const page = await openPage(browser, program.url);
  await page.goto(`${program.url}/#/radar`);
  const item = page.locator("[data-cards] li", { has: page.locator(`a[href="#/card/${CARD}"]`) });
  await item.locator(".card-trend svg.sparkline").waitFor();
  assert.equal(await item.locator("[data-trend]").innerText(), "上升");
  assert.equal(await item.locator(".sparkline rect").count(), 12);
  assert.equal(await item.locator(".sparkline").getAttribute("aria-label"), "近 12 周相关信号共 10 条");
  const others = await page.locator("[data-cards] li [data-trend]").allInnerTexts();
  assert.equal(others.length, trends.cards.length);
  assert.ok(others.filter((t) => t !== "上升").every((t) => ["样本太少", "平稳", "见顶", "回落"].includes(t)), others.join());
  await item.scrollIntoViewIfNeeded();
  await shot(page, "trends-radar-card");

  await page.goto(`${program.url}/#/card/${CARD}`);
  await page.locator('[data-screen="card"] .card-trend svg.sparkline').waitFor();
  assert.equal(await page.locator('[data-screen="card"] [data-trend]').innerText(), "上升");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the trends screen charts every card and theme with the 国内/国外 split", async () => {
  for (const [kind, width] of Object.entries({ desktop: 1280, phone: 390 })) {
    const page = await openPage(browser, program.url, { width });
    await page.goto(`${program.url}/#/trends`);
    const row = page.locator(`[data-trend-row="${CARD}"]`);
    await row.waitFor();
    assert.equal(await row.locator("[data-trend]").innerText(), "上升");
    assert.equal(await row.locator(".trend-facts").innerText(), "12 周共 10 条 · 国内 5 · 国外 5 · 前 4 周 2 → 近 4 周 8");
    assert.equal(await row.locator(".spark-cn").count() + (await row.locator(".spark-intl").count()) >= 7, true);
    // Rising cards first, too few to say last.
    const order = ["rising", "peaked", "steady", "fading", "too_few"];
    const states = await page.locator('[data-trend-group="机会卡"] [data-trend]').evaluateAll((n) => n.map((e) => e.dataset.trend));
    assert.deepEqual(states, [...states].sort((a, b) => order.indexOf(a) - order.indexOf(b)));
    assert.equal(await page.locator('[data-trend-group="扫描主题"] [data-trend-row]').count(), 11);
    // Weeks by their dates, Monday to Sunday, not by ISO week numbers.
    assert.match(await page.locator("[data-trend-weeks]").innerText(), /^\d{1,2}\/\d{1,2}–\d{1,2}\/\d{1,2} 至 \d{1,2}\/\d{1,2}–\d{1,2}\/\d{1,2}$/);
    assert.equal(await page.locator("[data-trend-legend] [data-trend]").count(), 5, "every state badge is explained");
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(sideways, false, `${kind}: the page scrolls sideways`);
    await shot(page, `trends-${kind}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("three keywords are compared in one chart and a week lists its posts", async () => {
  // The first two only in the trend signals (title and quote), the third in the shipped sample.
  const words = ["又丢了", "找返修", "发票"];
  const expected = await Promise.all(words.map(async (q) =>
    (await program.api(`/api/trends/keyword?q=${encodeURIComponent(q)}&weeks=26`)).json()));
  assert.deepEqual(expected[0].counts.slice(14), WEEKLY, "every trend signal has it in its title");
  assert.deepEqual(expected[1].counts, expected[0].counts, "and in its quote");
  for (const [kind, width, height] of [["desktop", 1400, 1000], ["phone", 390, 844]]) {
    const page = await openPage(browser, program.url, { width, height });
    await page.goto(`${program.url}/#/trends`);
    const form = page.locator("form[data-submit=trend-compare]");
    for (const [i, q] of words.entries()) await form.locator(`[name=q${i + 1}]`).fill(q);
    await form.locator("[name=weeks]").selectOption("26");
    await form.getByRole("button", { name: "比较" }).click();
    await page.locator("[data-keyword-chart]").waitFor();
    assert.deepEqual(await page.locator("[data-keyword-total]").evaluateAll((n) => n.map((e) => e.dataset.keywordTotal)), words);
    assert.match(await page.locator('[data-keyword-total="又丢了"]').innerText(), /「又丢了」26 周共 10 条 · 国内 5 · 国外 5 · 带付费意愿 0/);
    const cells = await page.locator(".keyword-table tbody tr").evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll("td")].map((td) => Number(td.textContent))));
    assert.deepEqual(cells, expected[0].counts.map((_, w) => expected.map((e) => e.counts[w])));
    assert.equal(await page.locator(".keyword-table tbody th").first().textContent(), expected[0].days[0]);
    const drawn = await page.locator("[data-keyword-chart]").evaluate((c) => c.width > 0 && c.height > 0);
    assert.ok(drawn, "the chart is drawn");
    await page.locator("[data-keyword-chart]").scrollIntoViewIfNeeded();
    await shot(page, `trends-keywords-${kind}-dark`);
    await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
    await form.getByRole("button", { name: "比较" }).click();
    await page.locator("[data-keyword-chart]").waitFor();
    await page.locator("[data-keyword-chart]").scrollIntoViewIfNeeded();
    await shot(page, `trends-keywords-${kind}-light`);

    await page.locator(".keyword-table summary").click();
    await page.getByRole("button", { name: `「又丢了」${expected[0].days[25]} 的帖子` }).click();
    const listed = page.locator("[data-keyword-posts] li");
    await listed.first().waitFor();
    assert.equal(await listed.count(), WEEKLY[11]);
    assert.match(await page.locator("[data-keyword-posts] h3").innerText(), new RegExp(`「又丢了」${expected[0].days[25]}：${WEEKLY[11]} 条`));
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(sideways, false, `${kind}: the page scrolls sideways`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
