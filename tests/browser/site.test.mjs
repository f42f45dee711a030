// The public website of `tolvane --site` in real Chromium: every page a visitor can reach loads
// with no console error and no failed request, and a few are photographed at desktop and phone
// width. The owner's and developers' administration pages belong to the accounts tests.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { ROOT, launchBrowser, openPage, shot, startFakeUpstream, startProgram } from "./support.mjs";

const PAGES = [
  "/", "/compare", "/stories", "/guide", "/terms", "/privacy", "/card", "/check", "/method", "/status",
  "/changelog", "/en", "/en/fennix", "/en/check", "/pages", "/single", "/en/faq", "/industries", "/about",
  "/contact", "/cases", "/en/download", "/releases", "/eula", "/download", "/search", "/try", "/security",
  "/lab", "/tools", "/vs", "/roadmap", "/log", "/docs/api", "/fit", "/brief", "/problems", "/faq", "/ai",
  "/sample", "/fennix", "/trends",
];
const SHOTS = { "/": "site-home", "/fennix": "site-radar", "/check": "site-check", "/stories/bookkeeping": "site-story" };
const WIDTHS = { desktop: 1280, phone: 390 };

const stories = readdirSync(join(ROOT, "site", "stories")).map((f) => `/stories/${f.replace(/\.html$/, "")}`);
const problems = JSON.parse(readFileSync(join(ROOT, "site", "problems", "manifest.json"), "utf8")).items
  .map((item) => `/problems/${item.slug}`);
const card = JSON.parse(readFileSync(join(ROOT, "seed", "opportunities.json"), "utf8")).opportunities[0].id;

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { args: ["--site"] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

// Opens `path` and waits until the page and its scripts' requests are done; the failures seen.
async function visit(page, path) {
  const failures = [];
  const onResponse = (r) => {
    if (r.status() >= 400) failures.push(`${r.status()} ${new URL(r.url()).pathname}`);
  };
  const onFailed = (r) => failures.push(`failed ${new URL(r.url()).pathname}: ${r.failure()?.errorText}`);
  page.on("response", onResponse);
  page.on("requestfailed", onFailed);
  const answer = await page.goto(`${program.url}${path}`, { waitUntil: "networkidle" });
  page.off("response", onResponse);
  page.off("requestfailed", onFailed);
  return { status: answer.status(), failures };
}

// Without a built installer its facts answer 404, which the download pages say in words.
const DOWNLOAD_PAGES = new Set(["/download", "/en/download", "/releases"]);
const expectedFailures = (path) => (DOWNLOAD_PAGES.has(path) ? ["404 /download/version.json"] : []);

test("every public page loads without a console error or a failed request", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  for (const path of [...PAGES, ...stories, ...problems, `/card/${card}`, `/l/${card}`]) {
    const { status, failures } = await visit(page, path);
    assert.equal(status, 200, path);
    assert.deepEqual(failures, expectedFailures(path), path);
    assert.deepEqual(page.errors.filter((e) => !e.includes("/download/version.json")), [], path);
    assert.ok((await page.title()).length > 0, `${path} has a title`);
  }
  await visit(page, "/download");
  await page.locator("[data-release]").getByText("安装包尚未生成").waitFor();
});

test("an unknown address shows the 404 page, which itself loads cleanly", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  const { status, failures } = await visit(page, "/no-such-page");
  assert.equal(status, 404);
  assert.deepEqual(failures, ["404 /no-such-page"]);
  assert.deepEqual(page.errors.filter((e) => !e.includes("/no-such-page")), []);
  await shot(page, "site-404");
});

test("the main pages at desktop and phone width, without sideways scrolling", async () => {
  for (const [width, px] of Object.entries(WIDTHS)) {
    const page = await openPage(browser, program.url, { width: px, skipOnboarding: false });
    for (const [path, name] of Object.entries(SHOTS)) {
      await visit(page, path);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
      assert.equal(wide, false, `${path} scrolls sideways at ${px} px`);
      await shot(page, `${name}-${width}`);
    }
    assert.deepEqual(page.errors, []);
  }
});

test("a visitor's workbench keeps the terms in their browser and shows only their own settings", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  await page.goto(`${program.url}/app`);
  const dialog = page.locator("[data-onboarding]");
  await dialog.getByRole("checkbox").check();
  await dialog.getByRole("button", { name: "开始使用" }).click();
  await dialog.waitFor({ state: "hidden" });
  await page.reload();
  await page.locator("[data-cards] li").first().waitFor();
  assert.equal(await dialog.isVisible(), false);
  assert.equal(await page.locator("h1").count(), 1);

  await page.goto(`${program.url}/app#/settings`);
  const settings = page.locator("[data-screen=settings]");
  await settings.getByRole("heading", { name: "AI 模型连接", exact: true }).waitFor();
  await settings.getByRole("heading", { name: "对话模型", exact: true }).waitFor();
  for (const owners of ["品牌与外观", "领域模板", "分析模型", "手机访问（局域网）", "通知", "自动化", "更新"])
    assert.equal(await settings.getByRole("heading", { name: owners, exact: true }).count(), 0, owners);
  await shot(page, "site-app-settings-visitor");
  await page.getByRole("button", { name: "离开工作台" }).click();
  await page.waitForURL(`${program.url}/`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a page view carries the address's query, where the statistics read the visitor's source", async () => {
  const page = await openPage(browser, program.url, { skipOnboarding: false });
  const event = page.waitForRequest((r) => r.url().endsWith("/api/event"));
  await page.goto(`${program.url}/about?utm_source=v2ex`);
  assert.deepEqual((await event).postDataJSON(), { event: "page_view", title: "/about?utm_source=v2ex" });
  await page.context().close();
});
