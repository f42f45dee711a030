// A library of a year's scanning: 100 000 stored signals. The first screen stays small but counts
// all of them, and the radar pages, filters and searches the whole library through the server.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

const COUNT = 100_000;
const SOURCES = ["hn", "reddit", "v2ex", "juejin", "appstore", "github"];

// Words of random common characters, so that no two signals are reposts of one another (the
// radar folds those into one row).
const POOL = "天地人你我他上下左右大小多少东西南北春夏秋冬山水花草鸟鱼风云雨雪红黄蓝绿黑白金木火土日月星光明暗高低长短远近快慢新旧冷热";
function words(seed, length) {
  let x = (seed * 7919 + 17) % 2147483647;
  let out = "";
  for (let k = 0; k < length; k++) {
    x = (x * 48271) % 2147483647;
    out += POOL[x % POOL.length];
  }
  return out;
}

function librarySignal(i) {
  const source = SOURCES[i % SOURCES.length];
  return {
    id: `sig-lib-${i}`, cluster: "library", source, platform: source, url: `https://example.com/post/${i}`,
    date: "2026-11-01", lang: i % 2 ? "en" : "zh", title: `第 ${i} 条：${words(i, 10)}`,
    quote: `${words(i + 200_000, 16)} #${i}`, money_level: i % 3 ? "L1_time_cost" : "L2_explicit_wtp",
    confidence: i % 4 ? "medium" : "high", status: "new", dedupe_key: `lib-${i}`,
    // Spread over the scores so that the best lie everywhere in insertion order.
    signal_score: (i * 37) % 89,
  };
}

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  const signals = Array.from({ length: COUNT }, (_, i) => librarySignal(i));
  program = await startProgram(upstream, { seed: { signals } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

test("a library of 100 000 signals: a small first screen with every count, paged through the server", async () => {
  const answer = await program.api("/api/bootstrap");
  const text = await answer.text();
  const boot = JSON.parse(text);
  assert.equal(boot.signals.length, 300);
  assert.ok(boot.signals_total >= COUNT, `${boot.signals_total}`);
  assert.ok(text.length < 2_000_000, `${text.length} bytes`);
  const facets = Object.values(boot.signal_facets.source).reduce((a, b) => a + b, 0);
  assert.equal(facets, boot.signals_total);

  // The radar lists the library's search, reposts folded into one row: its own count and facets.
  const listed = await (await program.api("/api/signals/search?limit=1")).json();
  assert.ok(listed.total > COUNT, `${listed.total}`);
  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "radar");
  await page.locator("[data-signals] > li").nth(19).waitFor();
  assert.equal(await page.locator("[data-stat=signals]").innerText(), boot.stats.signals.toLocaleString("zh-CN"));
  assert.equal(await page.locator("[data-signals-count]").innerText(), `共 ${listed.total.toLocaleString("zh-CN")} 条`);

  // Past the first screen's 300 the pages come from the server, in the library's order.
  const next = page.getByRole("button", { name: "下一页 →" });
  for (let page_ = 2; page_ <= 21; page_++) {
    await next.click();
    await page.locator("[data-page-text]").getByText(new RegExp(`^第 ${page_} /`)).waitFor();
  }
  const server = await (await program.api("/api/signals/search?offset=400&limit=20")).json();
  assert.equal(await page.locator("[data-signals] > li").nth(19).getAttribute("data-signal"), server.signals[19].id);
  assert.equal(await page.locator("[data-page-text]").innerText(), `第 21 / ${Math.ceil(listed.total / 20).toLocaleString("zh-CN")} 页`);

  // A filter narrows the whole library, with the count its facet promised.
  await page.locator("[data-filter-source]").selectOption("v2ex");
  const v2ex = await (await program.api("/api/signals/search?source=v2ex&limit=1")).json();
  await page.locator("[data-signals-count]").getByText(`共 ${v2ex.total.toLocaleString("zh-CN")} 条`).waitFor();
  const platforms = await page.locator("[data-signals] .meta span:nth-child(2)").allInnerTexts();
  assert.ok(platforms.length === 20 && platforms.every((p) => p === "v2ex"), platforms.join());

  // The search finds a signal far down the list that the first screen never carried.
  await page.locator("[data-filter-source]").selectOption("");
  const deep = librarySignal(99_998);
  assert.ok(!boot.signals.some((s) => s.id === deep.id));
  await page.locator("[data-signal-search]").fill(`#${99_998}`);
  await page.locator("[data-signals-count]").getByText("共 1 条").waitFor();
  assert.equal(await page.locator("[data-signals] > li").getAttribute("data-signal"), deep.id);
  await shot(page, "radar-library-100k");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
