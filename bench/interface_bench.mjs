// The first screen with 10 000 stored signals in Debian's chromium: time until the first cards
// and signals are drawn, and the page's JavaScript heap. The reference, measured in the same run,
// is the bare fetch of /api/bootstrap from the same page, so only the ratio compares across runs.
//   node bench/interface_bench.mjs [signals] [runs]
import { launchBrowser, startFakeUpstream, startProgram } from "../tests/browser/support.mjs";

const COUNT = Number(process.argv[2] ?? 10000);
const RUNS = Number(process.argv[3] ?? 5);

function signal(i) {
  return {
    id: `sig-bench-${i}`, cluster: "bench", source: i % 2 ? "hn" : "v2ex", region: i % 2 ? "intl" : "cn",
    platform: "基准", url: `https://example.com/post/${i}`, date: "2026-12-01", lang: "zh",
    title: `第 ${i} 条：每天手工对账两小时，有没有工具`, quote: "每个月底都要把发票和流水逐条核对，一整天就没了，愿意付费。".repeat(3),
    quote_zh: "", persona: "", pain: "", pain_zh: "", workaround: "", money_signal: "", money_level: i % 3 ? "L1_time_cost" : "L3_paying",
    frequency: "daily", audience_hint: "", ai_fit: "A", confidence: "medium", notes: "", collected_at: "2026-12-01",
    status: "new", dedupe_key: `bench-${i}`, signal_score: i % 100,
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const upstream = await startFakeUpstream();
const program = await startProgram(upstream, { seed: { signals: Array.from({ length: COUNT }, (_, i) => signal(i)) } });
const browser = await launchBrowser();
await program.api("/api/settings", { settings: { onboarding_done: "1", tos_accepted: "1" } });
const drawn = [], fetched = [], heaps = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const start = Date.now();
    await page.goto(program.url);
    await page.locator("[data-cards] li").first().waitFor();
    await page.locator("[data-signals] li").first().waitFor();
    drawn.push(Date.now() - start);
    fetched.push(await page.evaluate(async () => {
      const t = performance.now();
      await (await fetch("/api/bootstrap")).json();
      return performance.now() - t;
    }));
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    heaps.push(metrics.find((m) => m.name === "JSHeapUsedSize").value / 2 ** 20);
    await context.close();
  }
} finally {
  await browser.close();
  program.stop();
  upstream.close();
}
const shown = median(drawn), reference = median(fetched);
console.log(`signals stored:                    ${COUNT}`);
console.log(`first cards and signals drawn:     ${shown} ms (median of ${RUNS})`);
console.log(`reference, bare bootstrap fetch:   ${reference.toFixed(0)} ms`);
console.log(`ratio drawn / fetch:               ${(shown / reference).toFixed(2)}`);
console.log(`page JS heap after drawing:        ${median(heaps).toFixed(1)} MiB`);
