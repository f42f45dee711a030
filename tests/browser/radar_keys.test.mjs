// The radar worked from the keyboard and in bulk: j/k move between signals, s stars, o opens the
// original post, x ticks; ticked rows are starred, given a status or linked to a card at once; the
// list is a page of rows under a filter bar that stays in sight, and the shortcut sheet lists the
// tabs and keys that exist.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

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

const search = async (query) => (await program.api(`/api/signals/search?${query}`)).json();
const rows = (page) => page.locator("[data-signals] > li");
const currentId = (page) => page.locator("[data-signals] > li.current").getAttribute("data-signal");

async function radar(width, height) {
  const page = await openPage(browser, program.url, { width, height });
  // Original posts open on the open web: answered here, so that no test leaves the machine.
  await page.context().route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<title>原文</title>" }));
  await openScreen(page, program.url, "radar");
  await rows(page).nth(19).waitFor();
  return page;
}

test("j and k move between signals, across pages, and s, o and x act on the current one", async () => {
  const page = await radar(1400, 1000);
  const first = await search("offset=0&limit=20");
  const second = await search("offset=20&limit=20");
  assert.equal(await rows(page).count(), 20);
  await page.locator("[data-page-text]").getByText(`第 1 / ${Math.ceil(first.total / 20)} 页`).waitFor();

  await page.keyboard.press("j");
  assert.equal(await currentId(page), first.signals[0].id);
  await page.keyboard.press("j");
  await page.keyboard.press("k");
  assert.equal(await currentId(page), first.signals[0].id);
  for (let i = 0; i < 20; i++) await page.keyboard.press("j");
  await page.locator("[data-page-text]").getByText(/^第 2 \//).waitFor();
  await page.waitForFunction((id) => document.querySelector("[data-signals] > li.current")?.dataset.signal === id, second.signals[0].id);
  await page.keyboard.press("k");
  await page.locator("[data-page-text]").getByText(/^第 1 \//).waitFor();
  await page.waitForFunction((id) => document.querySelector("[data-signals] > li.current")?.dataset.signal === id, first.signals[19].id);
  // The current row is in sight below the sticky filters.
  const row = await page.locator("[data-signals] > li.current").boundingBox();
  const tools = await page.locator("[data-list-tools]").boundingBox();
  assert.ok(row.y >= tools.y + tools.height - 1 && row.y + 20 < 1000, `${JSON.stringify(row)} ${JSON.stringify(tools)}`);

  const id = first.signals[19].id;
  await page.keyboard.press("s");
  await page.locator(`[data-signal="${id}"] [data-action=star-signal][aria-pressed=true]`).waitFor();
  assert.equal((await search(`q=&status=starred&limit=50`)).signals.some((s) => s.id === id), true);
  await page.keyboard.press("s");
  await page.locator(`[data-signal="${id}"] [data-action=star-signal][aria-pressed=false]`).waitFor();

  const [opened] = await Promise.all([page.context().waitForEvent("page"), page.keyboard.press("o")]);
  await opened.waitForURL(new URL(first.signals[19].url).href);
  await opened.close();

  await page.keyboard.press("x");
  await page.locator("[data-bulk-count]").getByText("已选 1 条").waitFor();
  assert.equal(await page.locator(`[data-signal="${id}"] .select-signal`).isChecked(), true);

  // Typing in the search box types; it moves nothing.
  await page.locator("[data-signal-search]").focus();
  await page.keyboard.type("jk");
  assert.equal(await page.locator("[data-signal-search]").inputValue(), "jk");
  assert.equal(await currentId(page), id);
  await page.locator("[data-signal-search]").fill("");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("ticked signals are starred, given a status and linked to a card at once", async () => {
  const page = await radar(1400, 1000);
  const listed = await search("offset=0&limit=20");
  const ids = listed.signals.slice(2, 5).map((s) => s.id);
  for (const id of ids) await page.locator(`[data-signal="${id}"] .select-signal`).check();
  const bar = page.locator("[data-bulk]");
  await bar.getByText("已选 3 条").waitFor();
  await shot(page, "radar-bulk-dark-1400");

  await bar.getByRole("button", { name: "☆ 收藏" }).click();
  await page.locator("[data-msg=signals]").getByText("已把 3 条信号标为已收藏。").waitFor();
  assert.equal(await bar.isVisible(), false, "the selection ends with the action");
  const starred = (await search("status=starred&limit=200")).signals.map((s) => s.id);
  assert.ok(ids.every((id) => starred.includes(id)), starred.join());
  for (const id of ids) assert.equal(await page.locator(`[data-signal="${id}"] [data-action=star-signal]`).getAttribute("aria-pressed"), "true");

  for (const id of ids) await page.locator(`[data-signal="${id}"] .select-signal`).check();
  await bar.locator("[data-bulk-status]").selectOption("done");
  await bar.getByRole("button", { name: "设为该状态" }).click();
  await page.locator("[data-msg=signals]").getByText("已把 3 条信号标为已处理。").waitFor();
  const done = (await search("status=done&limit=200")).signals.map((s) => s.id);
  assert.ok(ids.every((id) => done.includes(id)), done.join());
  for (const id of ids) assert.equal(await page.locator(`[data-signal="${id}"] [data-change=signal-status]`).inputValue(), "done");

  const boot = await (await program.api("/api/bootstrap")).json();
  const card = boot.opportunities[0];
  const before = card.evidence?.length ?? 0;
  for (const id of ids) await page.locator(`[data-signal="${id}"] .select-signal`).check();
  await bar.locator("[data-bulk-card]").selectOption(card.id);
  await bar.getByRole("button", { name: "关联到这张卡" }).click();
  await page.locator("[data-msg=signals]").getByText(/^已把 \d+ 条信号关联到「/).waitFor();
  const after = (await (await program.api(`/api/opportunity?id=${encodeURIComponent(card.id)}`)).json());
  const evidence = after.opportunity.evidence.map((e) => e.signal_id);
  assert.ok(ids.every((id) => evidence.includes(id)), evidence.join());
  assert.ok(evidence.length >= before + 1);

  // 全选本页 ticks the page's rows.
  await page.locator("[data-select-page]").check();
  await bar.getByText("已选 20 条").waitFor();
  await bar.getByRole("button", { name: "取消选择" }).click();
  assert.equal(await page.locator(".select-signal:checked").count(), 0);
  await program.api("/api/signals/status", { ids, status: "new" });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the radar stays a page long with the filters in sight, at both widths and in both themes", async () => {
  for (const [width, height] of [[1400, 1000], [390, 844]]) {
    const page = await radar(width, height);
    const tall = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(tall < 8000, `${width}: ${tall} px`);
    await page.locator("[data-signals] > li").nth(5).locator(".select-signal").check();
    await page.keyboard.press("j");
    await page.evaluate(() => window.scrollTo(0, document.querySelector("[data-signals] > li:nth-child(15)").offsetTop));
    const tools = await page.locator("[data-list-tools]").boundingBox();
    const header = await page.locator(".bar").boundingBox();
    assert.ok(Math.abs(tools.y - (header.y + header.height)) < 3, `${width}: ${JSON.stringify(tools)} ${JSON.stringify(header)}`);
    assert.ok(tools.height < height / 3, `${width}: the filters take ${tools.height} px`);
    for (const theme of ["dark", "light"]) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await shot(page, `radar-paged-${theme}-${width}`);
    }
    await page.locator("[data-signals-list]").evaluate((node) => node.scrollIntoView({ block: "end" }));
    await shot(page, `radar-pager-${width}`);
    // The last page button is not under the floating assistant button.
    const next = await page.getByRole("button", { name: "下一页 →" }).boundingBox();
    const float = await page.locator(".float-button").boundingBox();
    assert.ok(!float || next.y + next.height <= float.y || next.x + next.width <= float.x, `${width}: ${JSON.stringify(next)} ${JSON.stringify(float)}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("the shortcut sheet lists the tabs in their order and the keys that work", async () => {
  const page = await radar(1400, 1000);
  await page.keyboard.press("?");
  const sheet = page.locator("[data-shortcuts]");
  await sheet.waitFor();
  const tabs = await page.locator("nav.tabs a").allInnerTexts();
  const first = await sheet.locator("[data-shortcut-list] dd").first().innerText();
  assert.equal(first, tabs.join("、"));
  assert.equal(await sheet.locator("[data-shortcut-list] dt").first().innerText(), `1–${tabs.length}`);
  assert.deepEqual(await sheet.locator("[data-shortcut-radar] kbd").allInnerTexts(), ["j", "k", "s", "o", "x"]);
  await shot(page, "radar-shortcuts");
  await page.keyboard.press("Escape");
  // Each number opens its tab.
  for (const [i, name] of tabs.entries()) {
    await page.keyboard.press(String(i + 1));
    await page.locator(`nav.tabs a[aria-current=page]`).getByText(name, { exact: true }).waitFor();
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
