// The site's administration pages in real Chromium against `tolvane --site`: the owner's view
// with unread leads first, marking, filtering and sorting; the refusal for everybody else; the
// developer login and the statistics with their charts.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startFakeUpstream, startProgram } from "./support.mjs";

const OWNER_KEY = "owner-key-browser-test";
const DEV_PASSWORD = "dev-password-browser";

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, {
    args: ["--site"],
    env: { FENNIX_OWNER_KEY: OWNER_KEY, FENNIX_DEV_PASSWORD: DEV_PASSWORD },
  });
  for (const [contact, need] of [["wx:zhang", "每月对账"], ["=1+1", "<img src=x onerror=window.__xss=1>"], ["mail@example.com", "报税提醒"]]) {
    const r = await program.api("/api/landing/interest", { opp_id: "opp-seed-01", contact, need });
    assert.equal(r.status, 200);
  }
  for (const title of ["/?utm_source=v2ex", "/fennix?utm_source=V2EX", "/about"])
    await program.api("/api/event", { event: "page_view", title });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

const leadRows = (page) => page.locator("[data-leads] tbody tr");

test("the owner sees unread leads first, marks, filters and sorts them", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  await page.goto(`${program.url}/admin?owner=${OWNER_KEY}`);
  assert.equal(new URL(page.url()).pathname, "/admin");
  await leadRows(page).nth(2).waitFor();
  assert.equal(await page.locator('[data-summary] [data-k="unread"]').textContent(), "3");
  assert.equal(await page.locator("[data-leads] tbody tr.unread").count(), 3);
  await shot(page, "admin-desktop");

  await leadRows(page).filter({ hasText: "wx:zhang" }).getByRole("button", { name: "标为已读" }).click();
  await page.locator('[data-summary] [data-k="unread"]', { hasText: "2" }).waitFor();
  assert.match(await leadRows(page).last().textContent(), /wx:zhang.*已读/);
  assert.equal(await page.locator("[data-audit] tbody tr").first().locator("td").nth(2).textContent(), "标记线索已读");

  await page.getByLabel("筛选线索").fill("报税");
  assert.equal(await leadRows(page).count(), 1);
  await page.getByLabel("筛选线索").fill("");
  await page.getByLabel("只看未读").check();
  assert.equal(await leadRows(page).count(), 2);
  await page.getByLabel("只看未读").uncheck();
  await page.locator("[data-leads] th").filter({ hasText: "联系方式" }).getByRole("button").click();
  assert.equal(await page.locator("[data-leads] th[aria-sort]").count(), 1);

  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.match(await page.locator("[data-leads]").textContent(), /<img src=x/);
  await page.setViewportSize({ width: 390, height: 844 });
  await shot(page, "admin-phone");
  assert.deepEqual(page.errors, []);
});

test("a visitor without the owner key gets the refusal, not the page", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  const answer = await page.goto(`${program.url}/admin`);
  assert.equal(answer.status(), 403);
  assert.match(await page.textContent("body"), /需要站长权限/);
});

test("a developer logs in and reads the statistics with their charts", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  await page.goto(`${program.url}/dev-stats`);
  await page.locator("[data-stats-error]:not([hidden])").waitFor();
  assert.equal(await page.locator("[data-stats-error]").textContent(), "需要开发者权限");

  await page.goto(`${program.url}/dev`);
  await page.getByLabel("开发者密码").fill("wrong");
  await page.getByRole("button", { name: "登录" }).click();
  await page.locator("[data-dev-status]", { hasText: "密码不对" }).waitFor();
  await page.getByLabel("开发者密码").fill(DEV_PASSWORD);
  await page.getByRole("button", { name: "登录" }).click();
  // The page's own navigation links there too: follow the link only once the login has answered.
  await page.locator("[data-dev-status] .done").waitFor();
  await page.getByRole("link", { name: "站点统计" }).last().click();
  await page.locator("[data-stats]:not([hidden])").waitFor();
  assert.ok(await page.locator("[data-by-day] .chart i").count() >= 1);
  assert.match(await page.locator("[data-sources]").textContent(), /v2ex\s*2/);
  assert.ok(await page.locator("[data-funnel] .tr-bar").count() === 7);
  await shot(page, "dev-stats");
  assert.deepEqual(page.errors.filter((e) => !e.includes("/api/dev/login")), []);
});
