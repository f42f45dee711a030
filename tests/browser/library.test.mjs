// A library of a year's scanning: 100 000 stored signals. The first screen stays small but counts
// all of them, and the radar pages, filters and searches the whole library through the server.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

const COUNT = 100_000;
const SOURCES = ["hn", "reddit", "v2ex", "juejin", "appstore", "github"];

function librarySignal(i) {
  const source = SOURCES[i % SOURCES.length];
  return {
    id: `sig-lib-${i}`, cluster: "library", source, platform: source, url: `https://example.com/post/${i}`,
    date: "2026-11-01", lang: i % 2 ? "en" : "zh", title: `第 ${i} 条：想要一个自动对账的工具`,
    quote: `每个月花两天手工对账 #${i}`, money_level: i % 3 ? "L1_time_cost" : "L2_explicit_wtp",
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

  const page = await openPage(browser, program.url);
  await openScreen(page, program.url, "radar");
  await page.locator("[data-signals] > li").nth(49).waitFor();
  assert.equal(await page.locator("[data-stat=signals]").innerText(), boot.stats.signals.toLocaleString("zh-CN"));
  assert.equal(await page.locator("[data-signals-count]").innerText(), `共 ${boot.signals_total.toLocaleString("zh-CN")} 条`);
  assert.equal(await page.locator("[data-signals] > li").first().getAttribute("data-signal"), boot.signals[0].id);

  // Past the first screen's 300 the pages come from the server, in the library's order.
  const more = page.getByRole("button", { name: /显示更多/ });
  for (let shown = 50; shown < 400; shown += 50) {
    await more.click();
    await page.locator("[data-signals] > li").nth(shown + 49).waitFor();
  }
  const server = await (await program.api("/api/signals?offset=350&limit=50")).json();
  assert.equal(await page.locator("[data-signals] > li").nth(399).getAttribute("data-signal"), server.signals[49].id);
  assert.match(await more.innerText(), new RegExp(`还有 ${(boot.signals_total - 400).toLocaleString("zh-CN")} 条`));

  // A filter narrows the whole library, with the count its facet promised.
  await page.locator("[data-filter-source]").selectOption("v2ex");
  await page.locator("[data-signals]:not([aria-busy])").waitFor();
  assert.equal(await page.locator("[data-signals-count]").innerText(), `共 ${boot.signal_facets.source.v2ex.toLocaleString("zh-CN")} 条`);
  const platforms = await page.locator("[data-signals] .meta span:nth-child(2)").allInnerTexts();
  assert.ok(platforms.length === 50 && platforms.every((p) => p === "v2ex"), platforms.join());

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
