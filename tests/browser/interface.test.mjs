// The browser interface in real Chromium against the real program: first screen, scan, card,
// reports, assistant, settings, LAN, hostile text, phone width, accessibility and console errors.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, openScreen, seriousViolations, shot, startFakeUpstream, startProgram } from "./support.mjs";

const HOSTILE = "<img src=x onerror=\"window.__xss=1\">";
const SCREENS = ["radar", "scan", "card/opp-hostile", "today", "assistant", "reports", "settings"];
const WIDTHS = { desktop: 1280, phone: 390 };

const hostileSignal = {
  id: "sig-hostile", cluster: "test", source: "hn", region: "intl", platform: HOSTILE, url: "javascript:window.__xss=1",
  date: "2026-12-01", lang: "en", title: `攻击标题 ${HOSTILE}`, quote: `原话 ${HOSTILE}`, quote_zh: "", persona: "",
  pain: "", pain_zh: "", workaround: "", money_signal: "", money_level: "L3_paying", frequency: "daily", audience_hint: "",
  ai_fit: "A", confidence: "high", notes: "", collected_at: "2026-12-01", status: "new", dedupe_key: "hostile", signal_score: 99,
};
const hostileCard = {
  id: "opp-hostile", name_zh: `恶意卡 ${HOSTILE}`, one_liner_zh: HOSTILE, persona_zh: HOSTILE,
  evidence: [{ signal_id: "sig-hostile", url: "javascript:window.__xss=1", quote: HOSTILE, verified: false }],
  existing_solutions: [{ name: HOSTILE, url: "javascript:window.__xss=1", price: "$9" }],
  scores: { pay_willingness: 9, supply_gap: 9, pain_frequency: 9, solo_feasibility: 9, ai_leverage: 9, moat: 9, speed_to_cash: 9, distribution: 9 },
  verdict: "build_now",
};

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals: [hostileSignal], opportunities: [hostileCard] } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

const screen = (page, name) => openScreen(page, program.url, name);
// Resolves when the page sends the funnel event of the usage statistics.
const eventSent = (page, name) =>
  page.waitForRequest((r) => r.url().endsWith("/api/event") && r.postDataJSON()?.event === name);

test("a first run shows the introduction and the terms until they are accepted", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  await page.goto(program.url);
  const dialog = page.locator("[data-onboarding]");
  await dialog.getByText("欢迎使用 Tolvane").waitFor();
  await dialog.getByRole("button", { name: "开始使用" }).click();
  await dialog.getByText("请先勾选同意上面的说明。").waitFor();
  await dialog.getByRole("checkbox").check();
  const welcomed = eventSent(page, "welcome_enter");
  await dialog.getByRole("button", { name: "开始使用" }).click();
  await dialog.waitFor({ state: "hidden" });
  await welcomed;
  const boot = await (await program.api("/api/bootstrap")).json();
  assert.equal(boot.settings.onboarding_done, "1");
  assert.equal(boot.settings.tos_accepted, "1");
  await page.reload();
  await page.locator("[data-cards] li").first().waitFor();
  assert.equal(await dialog.isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the first screen shows the seeded cards in score order and pages the signals", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "radar");
  const boot = await (await program.api("/api/bootstrap")).json();
  await page.locator("[data-cards] li").nth(boot.opportunities.length - 1).waitFor();
  const names = await page.locator("[data-cards] h3").allInnerTexts();
  assert.deepEqual(names, boot.opportunities.map((card) => card.name_zh));
  assert.equal(await page.locator("[data-stat=signals]").innerText(), String(boot.stats.signals));
  assert.match(await page.locator("[data-sample-note]").innerText(), /示例数据/);
  await page.locator("[data-signals] > li").nth(19).waitFor();
  assert.equal(await page.locator("[data-signals] > li").count(), 20);
  const firstId = await page.locator("[data-signals] > li").first().getAttribute("data-signal");
  await page.getByRole("button", { name: "下一页 →" }).click();
  await page.locator("[data-page-text]").getByText(/^第 2 \//).waitFor();
  assert.equal(await page.locator("[data-signals] > li").count(), 20);
  assert.notEqual(await page.locator("[data-signals] > li").first().getAttribute("data-signal"), firstId);

  await page.keyboard.press("/");
  // "/" focuses the search box on the next frame; typing before that would go nowhere.
  await page.waitForFunction(() => document.activeElement?.matches("[data-signal-search]"));
  await page.keyboard.type("发票");
  // The list is the library's search: as many rows as the route finds, reposts folded.
  const expected = (await (await program.api(`/api/signals/search?q=${encodeURIComponent("发票")}`)).json()).total;
  assert.ok(expected > 0 && expected < boot.signals.length, String(expected));
  // The search applies after a pause in typing; wait for it rather than for a fixed time.
  await page
    .waitForFunction((want) => document.querySelector("[data-signals-count]").textContent === want, `共 ${expected} 条`, { timeout: 5000 })
    .catch(() => {});
  assert.equal(await page.locator("[data-signals-count]").innerText(), `共 ${expected} 条`);
  await page.locator("[data-filter-money]").selectOption("L3_paying");
  await page.waitForFunction(() => [...document.querySelectorAll("[data-signals] .money")].every((m) => m.textContent === "已付费"));
  const paying = await page.locator("[data-signals] .money").allInnerTexts();
  assert.ok(paying.every((text) => text === "已付费"), paying.join());
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("hostile text in signals and cards shows as text and never runs", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "radar");
  await page.locator("[data-signal-search]").fill("攻击标题");
  await page.locator("[data-signal=sig-hostile]").waitFor();
  const item = page.locator("[data-signal=sig-hostile]");
  assert.match(await item.innerText(), /<img src=x onerror=/);
  assert.equal(await item.locator("img").count(), 0);
  assert.equal(await item.locator("a").count(), 0, "a javascript: address is not a link");
  await screen(page, "card/opp-hostile");
  const card = page.locator("section[data-screen=card]");
  await card.getByText("恶意卡").first().waitFor();
  assert.equal(await card.locator("img").count(), 0);
  assert.equal(await card.locator("a[href^='javascript']").count(), 0);
  // Markdown from the server (conclusions, answers) keeps only web links and drops raw HTML.
  const rendered = await page.evaluate(async (text) => {
    const { markdown } = await import("/static/js/markdown.js");
    const box = markdown(text);
    return { links: [...box.querySelectorAll("a")].map((a) => a.href), images: box.querySelectorAll("img").length, text: box.textContent };
  }, `[点我](javascript:window.__xss=1) ${HOSTILE} [好链接](https://example.com/a)`);
  assert.deepEqual(rendered.links, ["https://example.com/a"]);
  assert.equal(rendered.images, 0);
  assert.match(rendered.text, /点我/);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a scan started from the page runs to its conclusion and its signals appear", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "scan");
  await page.getByRole("button", { name: "清空" }).click();
  await page.getByRole("checkbox", { name: /Hacker News/ }).check();
  await page.getByRole("checkbox", { name: /GitHub/ }).check();
  await page.locator("[data-keywords]").fill("invoice");
  await page.locator("[data-window]").selectOption("all");
  const done = eventSent(page, "scan_done");
  await page.getByRole("button", { name: "开始扫描" }).click();
  await page.locator("[data-msg=scan]").getByText(/扫描结束：新增 \d+ 条信号/).waitFor({ timeout: 60000 });
  await done;
  assert.match(await page.locator("[data-progress-log]").innerText(), /Hacker News：拿到/);
  assert.notEqual(await page.locator("[data-summary-body] .md").innerText(), "");
  await page.locator("[data-latest-signals] li").first().waitFor();
  await page.locator("[data-scan-history] li").first().getByText("完成").waitFor();
  await screen(page, "radar");
  const boot = await (await program.api("/api/bootstrap")).json();
  assert.equal(await page.locator("[data-stat=signals]").innerText(), String(boot.stats.signals));
  assert.ok(boot.signals.some((s) => s.scan_id), "the scan stored signals");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a report is generated and downloaded", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "reports");
  const reported = eventSent(page, "report");
  await page.getByRole("button", { name: "生成报告" }).click();
  const made = page.locator("[data-reports=made]");
  await made.getByText("报告已生成：").waitFor({ timeout: 30000 });
  await reported;
  const [download] = await Promise.all([page.waitForEvent("download"), made.getByRole("link", { name: "下载" }).first().click()]);
  const text = readFileSync(await download.path(), "utf8");
  assert.match(download.suggestedFilename(), /\.md$/);
  assert.ok(text.length > 100, "the report has content");
  assert.ok(await page.locator("[data-reports=list] li a").count() >= 3);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("settings save and read back", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "settings");
  const brand = page.locator("form[data-group=brand]");
  await brand.locator("[name=brand_name]").fill("试验雷达");
  await brand.locator("[name=theme]").selectOption("light");
  await brand.getByRole("button", { name: "保存" }).click();
  await brand.getByText("已保存。").waitFor();
  await page.reload();
  await page.locator("[name=brand_name]").waitFor();
  assert.equal(await page.locator("[data-brand]").innerText(), "试验雷达");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await shot(page, "settings-light-desktop");
  await program.api("/api/settings", { settings: { brand_name: "Tolvane", theme: "dark" } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a card's status and notes change and survive a reload", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "card/opp-seed-01");
  const form = page.locator("form[data-submit=card-status]");
  await form.locator("select").selectOption("验证中");
  await form.locator("textarea").fill("找了 5 个代账会计，2 个愿意试用");
  await form.getByRole("button", { name: "保存" }).click();
  await page.locator("[data-card-out=status]").getByText("已保存：验证中。").waitFor();
  await page.reload();
  await form.locator("textarea").waitFor();
  assert.equal(await form.locator("select").inputValue(), "验证中");
  assert.equal(await form.locator("textarea").inputValue(), "找了 5 个代账会计，2 个愿意试用");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the assistant answers without a model, on its screen and in the floating panel", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "assistant");
  await page.locator("#chat-question").fill("这个工具的数据从哪来？");
  const asked = eventSent(page, "chat_ask");
  await page.keyboard.press("Enter");
  await asked;
  const answer = page.locator(".chat-log .bubble-assistant").first();
  await answer.locator(".chip").waitFor({ timeout: 30000 });
  assert.ok((await answer.locator(".md").innerText()).length > 10);
  // An answer without sources ends with its text, not with a stray value.
  assert.doesNotMatch(await answer.innerText(), /null|undefined/);
  // The conversation comes back after a reload, until it is cleared.
  await page.reload();
  await page.locator(".chat-log .bubble-user", { hasText: "这个工具的数据从哪来？" }).waitFor();
  await page.getByRole("button", { name: "清空记录" }).click();
  await page.locator("[data-msg=chat]").getByText("对话记录已清空。").waitFor();
  assert.equal(await page.locator(".chat-log .bubble").count(), 0);
  await page.reload();
  await page.locator("section[data-screen=assistant] h2").waitFor();
  assert.equal(await page.locator(".chat-log .bubble").count(), 0);
  // Asked from a card's page, the answer starts from that card's evidence.
  await screen(page, "card/opp-hostile");
  await page.getByRole("button", { name: "问助手", exact: true }).click();
  await page.locator("#float-question").fill("这个方向的用户在抱怨什么");
  await page.keyboard.press("Enter");
  const fromCard = page.locator(".float-panel .bubble-assistant").first();
  await fromCard.locator(".chip").waitFor({ timeout: 30000 });
  assert.match(await fromCard.locator(".md").innerText(), /^从机会卡「恶意卡/);
  assert.equal(await fromCard.locator("img").count(), 0, "the card's hostile name stays inert");
  await page.keyboard.press("Escape");
  await screen(page, "radar");
  await page.getByRole("button", { name: "问助手", exact: true }).click();
  await page.locator("#float-question").fill("你好");
  await page.keyboard.press("Enter");
  await page.locator(".float-panel .bubble-assistant").first().locator(".chip").waitFor({ timeout: 30000 });
  assert.doesNotMatch(await page.locator(".float-panel .bubble-assistant").first().innerText(), /null|undefined/);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".float-panel").isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("votes, the cards opened and the questions asked reach the server and the focus report", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "radar");
  const signal = page.locator("[data-signal]").nth(1);
  const vote = page.waitForRequest((r) => r.url().endsWith("/api/feedback"));
  await signal.getByRole("button", { name: "没用" }).click();
  assert.equal((await vote).postDataJSON().vote, "down");
  await signal.getByText("已记下：没用。同类来源会排得更靠后。").waitFor();
  assert.equal(await signal.getByRole("button", { name: "没用" }).getAttribute("aria-pressed"), "true");

  const opened = page.waitForResponse((r) => r.url().endsWith("/api/focus"));
  await screen(page, "card/opp-seed-01");
  await opened;
  await page.locator("[data-screen=card]").getByRole("button", { name: "有用" }).click();
  await page.locator("[data-screen=card]").getByText("已记下：有用。同类来源会排得更靠前。").waitFor();

  await screen(page, "assistant");
  const asked = page.waitForResponse((r) => r.url().endsWith("/api/focus"));
  await page.locator("#chat-question").fill("对账工具有人付费吗");
  await page.keyboard.press("Enter");
  await asked;

  await screen(page, "reports");
  await page.getByRole("button", { name: "生成关注报告" }).click();
  const link = page.locator("[data-reports=focus]").getByRole("link", { name: "关注报告（Markdown）" });
  const report = await (await fetch(new URL(await link.getAttribute("href"), program.url))).text();
  assert.match(report, /\*\*\[机会\]\*\* 小微企业发票与银行流水自动对账/);
  assert.match(report, /\*\*\[我的提问\]\*\* 对账工具有人付费吗/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("turning on LAN access shows a QR code and the restart notice", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "settings");
  await page.getByRole("button", { name: "开启手机访问" }).click();
  const lan = page.locator("[data-lan]");
  await lan.getByRole("img", { name: "手机访问二维码" }).waitFor();
  await page.waitForFunction(() => document.querySelector("[data-lan] img.qr")?.naturalWidth > 0);
  await lan.getByText(/重启程序/).first().waitFor();
  await page.getByRole("button", { name: "关闭手机访问" }).click();
  await lan.getByRole("button", { name: "开启手机访问" }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("every screen at desktop and phone width: screenshots, no sideways scrolling, no serious accessibility fault", async () => {
  for (const [label, width] of Object.entries(WIDTHS)) {
    for (const theme of ["dark", "light"]) {
      const page = await openPage(browser, program.url, { width, height: width > 600 ? 900 : 844 });
      await program.api("/api/settings", { settings: { theme } });
      for (const name of SCREENS) {
        await screen(page, name);
        await page.waitForLoadState("networkidle");
        if (theme === "dark") await shot(page, `${name.split("/")[0]}-${label}`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${name} at ${width}px scrolls sideways by ${overflow}px`);
        assert.deepEqual(await seriousViolations(page), [], `${name}, ${theme}, ${width}px`);
        assert.equal(await page.evaluate(() => window.__xss), undefined, `hostile text ran on ${name}`);
      }
      assert.deepEqual(page.errors, [], `${label} ${theme}`);
      await page.context().close();
    }
  }
  await program.api("/api/settings", { settings: { theme: "dark" } });
});
