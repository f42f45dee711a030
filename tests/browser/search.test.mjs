// The radar's search of the whole library in real Chromium: words, a sort and a date range list
// what the route finds, a page at a time, with the matched words marked; a reload keeps the
// search; 「导出 CSV」 holds every match, not one page; reposts fold into one row that expands.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

// Texts of random common characters, so that no two are alike enough to fold together.
const POOL = "天地人你我他上下左右大小多少东西南北春夏秋冬山水花草鸟鱼风云雨雪红黄蓝绿黑白金木火土日月星光明暗高低长短远近快慢新旧冷热";
function text(seed, length) {
  let x = seed * 7919 + 17;
  let out = "";
  for (let i = 0; i < length; i++) {
    x = (x * 48271) % 2147483647;
    out += POOL[x % POOL.length];
  }
  return out;
}

const day = (i) => `2026-${String(1 + (i % 12)).padStart(2, "0")}-${String(1 + (i % 28)).padStart(2, "0")}`;
const signal = (i, extra = {}) => ({
  id: `sig-s${i}`, cluster: "test", source: i % 2 ? "v2ex" : "hn", region: i % 2 ? "cn" : "intl", platform: "V2EX",
  url: `https://www.v2ex.com/t/${i}`, date: day(i), lang: "zh", title: `${text(i, 8)}发票${text(i + 500, 4)}`,
  quote: `${text(i + 1000, 20)}开发票${text(i + 2000, 10)}`, money_level: i % 3 ? "L1_time_cost" : "L3_paying",
  confidence: "medium", status: "new", dedupe_key: `s${i}`, signal_score: i % 100, ...extra,
});
// 130 about invoices, beyond the two pages of the first screen; two reposts of one of them.
const SIGNALS = [
  ...Array.from({ length: 130 }, (_, i) => signal(i)),
  signal(1000, { id: "sig-repost-a", quote: "月底对账要对三个平台的流水，发票拉两天，错一个数全部重来。", signal_score: 90, date: "2026-06-10" }),
  signal(1001, { id: "sig-repost-b", quote: "转发：月底对账要对三个平台的流水，发票拉两天，错一个数全部重来", signal_score: 20, date: "2026-06-11" }),
];

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals: SIGNALS } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

const search = async (query) => (await program.api(`/api/signals/search?${query}`)).json();

test("a search with a sort and a date range is kept in the address through a reload, and its CSV holds every match", async () => {
  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "radar");
  const count = page.locator("[data-signals-count]");
  await page.locator("[data-signal-search]").fill("发票");
  await page.locator("[data-search-sort]").selectOption("date");
  await page.locator("[data-search-from]").fill("2026-03-01");
  await page.locator("[data-search-to]").fill("2026-10-31");
  const want = await search(`q=${encodeURIComponent("发票")}&sort=date&from=2026-03-01&to=2026-10-31&limit=200`);
  assert.ok(want.total > 60, String(want.total));
  await count.getByText(`共 ${want.total} 条`).waitFor();
  const dates = async () => page.locator("[data-signals] > li .meta").evaluateAll((metas) =>
    metas.map((m) => [...m.querySelectorAll("span")].map((s) => s.textContent).find((t) => /^\d{4}-\d\d-\d\d$/.test(t))));
  const firstPage = await dates();
  assert.equal(firstPage.length, 20);
  assert.deepEqual(firstPage, [...firstPage].sort().reverse(), "newest first");
  assert.ok(firstPage.every((d) => d >= "2026-03-01" && d <= "2026-10-31"), firstPage.join());
  assert.equal(await page.locator("[data-signals] > li").first().locator("mark").first().innerText(), "发票");
  await page.getByRole("button", { name: "下一页 →" }).click();
  await page.locator("[data-page-text]").getByText(/^第 2 \//).waitFor();
  await shot(page, "radar-search");

  await page.reload();
  await count.getByText(`共 ${want.total} 条`).waitFor();
  assert.equal(await page.locator("[data-signal-search]").inputValue(), "发票");
  assert.equal(await page.locator("[data-search-sort]").inputValue(), "date");
  assert.equal(await page.locator("[data-search-from]").inputValue(), "2026-03-01");
  assert.equal(await page.locator("[data-search-to]").inputValue(), "2026-10-31");
  assert.match(page.url(), /#\/radar\?q=%E5%8F%91%E7%A5%A8&sort=date&from=2026-03-01&to=2026-10-31$/);

  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "导出 CSV" }).click()]);
  const rows = readFileSync(await download.path(), "utf8").split("\r\n").filter(Boolean);
  assert.equal(rows.length, want.total + 1, "a header and every match");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("reposts of one complaint show as one row that expands to the others", async () => {
  const page = await openPage(browser, program.url);
  await page.goto(`${program.url}/#/radar?q=${encodeURIComponent("对账 流水")}`);
  const row = page.locator("[data-signal=sig-repost-a]");
  await row.waitFor();
  assert.equal(await page.locator("[data-signal=sig-repost-b]").count(), 0);
  await row.getByRole("button", { name: "另有 1 条相似" }).click();
  await row.locator(".similar-list [data-signal=sig-repost-b]").waitFor();
  await shot(page, "radar-similar");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("Enter searches at once, and the pinyin an input method is still composing searches nothing", async () => {
  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "radar");
  const words = (r) => r.url().includes("/api/signals/search?") && new URL(r.url()).searchParams.get("q");
  const answered = (q) => page.waitForResponse((r) => words(r) === q);
  const asked = [];
  page.on("request", (r) => words(r) && asked.push(words(r)));
  const box = page.locator("[data-signal-search]");
  // Words that reach the box without a key typed are searched by Enter alone.
  await box.evaluate((node) => (node.value = "流水"));
  const entered = answered("流水");
  await box.press("Enter");
  await entered;
  const composed = answered("对账 流水");
  // An input method shows its pinyin in the box until the word is chosen.
  await box.evaluate((node) => {
    node.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    node.value = "duizhang";
    node.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    node.value = "对账 流水";
    node.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    node.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "对账" }));
  });
  await composed;
  assert.deepEqual(asked, ["流水", "对账 流水"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a query the search cannot read says what to write instead", async () => {
  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "radar");
  await page.locator("[data-signal-search]").fill("\"发票");
  await page.locator("[data-msg=signals]").getByText("引号没有配对").waitFor();
  await page.context().close();
});
