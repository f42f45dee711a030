// Test support for the browser tests: a local fake of the outside services, the real program on a
// free port with a temporary data directory, and Debian's chromium driven by playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { linkSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const FIXTURES = join(ROOT, "tests", "fixtures", "collect", "international");
export const EXE = process.env.TOLVANE_EXE ?? join(ROOT, "build", "tolvane");
export const SHOTS = process.env.TOLVANE_SHOTS ?? join(ROOT, "build", "screenshots");

// A forum page somebody complains on, for the capture bookmarklet.
export const ARTICLE = {
  path: "/forum/thread-42",
  title: "代账会计的吐槽帖",
  complaint: "每个月对银行流水要花两天，真希望有工具能自动对上发票，愿意每月付 99 块。",
};

// Every outside service answers from here: Hacker News and GitHub with fixtures, the forum page
// above, the rest 404. `delays` holds back the answer of a path by that many milliseconds.
export async function startFakeUpstream({ delays = {} } = {}) {
  const json = "application/json";
  const routes = {
    "/api/v1/search": [json, readFileSync(join(FIXTURES, "hn_hits.json"))],
    "/search/issues": [json, readFileSync(join(FIXTURES, "github_issues.json"))],
    [ARTICLE.path]: ["text/html; charset=utf-8",
      `<!doctype html><link rel="icon" href="data:,"><title>${ARTICLE.title}</title><p>楼主说：</p><p id="complaint">${ARTICLE.complaint}</p>`],
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const [type, body] = routes[path] ?? [json];
    setTimeout(() => {
      res.writeHead(body ? 200 : 404, { "Content-Type": type });
      res.end(body ?? "{}");
    }, delays[path] ?? 0);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

function endpointNames() {
  const source = readFileSync(join(ROOT, "src", "util", "endpoints.cpp"), "utf8");
  return [...source.matchAll(/\{"([a-z0-9_]+)", "https?:\/\//g)].map((m) => m[1]);
}

// The shipped first-run data with extra records: seed = { signals: [...], opportunities: [...] }.
function writeSeed(dir, seed) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(ROOT, "seed", "meta.json"), join(dir, "meta.json"));
  for (const kind of ["signals", "opportunities"]) {
    const file = JSON.parse(readFileSync(join(ROOT, "seed", `${kind}.json`), "utf8"));
    file[kind] = [...(seed[kind] ?? []), ...file[kind]];
    file.count = file[kind].length;
    writeFileSync(join(dir, `${kind}.json`), JSON.stringify(file));
  }
}

// An installed layout (bin/ and share/tolvane/) so that the program keeps its data where we say.
function installedLayout(root, seed) {
  mkdirSync(join(root, "bin"), { recursive: true });
  const exe = join(root, "bin", "tolvane");
  try {
    linkSync(EXE, exe);
  } catch {
    copyFileSync(EXE, exe);
  }
  const share = join(root, "share", "tolvane");
  mkdirSync(join(share, "fennix"), { recursive: true });
  symlinkSync(join(ROOT, "fennix", "static"), join(share, "fennix", "static"));
  if (seed) writeSeed(join(share, "seed"), seed);
  else symlinkSync(join(ROOT, "seed"), join(share, "seed"));
  symlinkSync(join(ROOT, "site"), join(share, "site"));
  return exe;
}

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const OWN_PAGE = { "Sec-Fetch-Site": "same-origin" };

// `args` go before the port ("--site"); `env` adds variables to the private environment.
export async function startProgram(upstream, { seed, args = [], env: extraEnv = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), "tolvane-browser-"));
  const endpoints = join(root, "endpoints.json");
  writeFileSync(endpoints, JSON.stringify(Object.fromEntries(endpointNames().map((n) => [n, upstream.base]))));
  for (const dir of ["home", "runtime"]) mkdirSync(join(root, dir), { mode: 0o700 });
  const port = await freePort();
  const env = {
    PATH: process.env.PATH,
    HOME: join(root, "home"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    XDG_DATA_HOME: join(root, "home", ".local", "share"),
    XDG_CONFIG_HOME: join(root, "home", ".config"),
    FENNIX_KEY_FILE: join(root, "secret.key"),
    FENNIX_DATA: join(root, "data"),
    FENNIX_ENDPOINTS: endpoints,
    ...extraEnv,
  };
  const child = spawn(installedLayout(root, seed), [...args, "--port", String(port), "--no-browser"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;
  // A large seeded library under the sanitizers takes a while before the first answer.
  const deadline = Date.now() + 180_000;
  while (child.exitCode === null && Date.now() < deadline) {
    try {
      if ((await fetch(`${url}/api/ping`)).ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    url,
    dataDir: env.FENNIX_DATA,
    output: () => output,
    // Asks as the program's own page does: the fetches of its pages are same-origin.
    api: async (path, body) => (await fetch(`${url}${path}`, body === undefined ? { headers: OWN_PAGE } : {
      method: "POST", headers: { ...OWN_PAGE, "Content-Type": "application/json" }, body: JSON.stringify(body),
    })),
    stop() {
      child.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("找不到 chromium：请先运行 bash .ci/install-deps 安装 Debian 的 chromium 包");
}

// Playwright gives every launch a fresh, empty profile of its own.
export async function launchBrowser() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A page that records console errors and failed page scripts, so that a test can assert none.
export async function openPage(browser, url, { width = 1280, height = 900, skipOnboarding = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: "zh-CN", acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  // A route that answers a failure envelope is handled by the page; the browser still logs it.
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    if (m.text().startsWith("Failed to load resource") && new URL(m.location().url || "http://x/").pathname.startsWith("/api/")) return;
    errors.push(`${m.text()} (${m.location().url})`);
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.errors = errors;
  if (skipOnboarding) {
    await fetch(`${url}/api/settings`, { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ settings: { onboarding_done: "1", tos_accepted: "1" } }) });
  }
  return page;
}

// Opens a screen of the interface (#/radar, #/card/<id>, …) and waits until it has drawn something.
export async function openScreen(page, url, name) {
  await page.goto(`${url}/#/${name}`);
  await page.locator(`section[data-screen="${name.split("/")[0]}"]:not([hidden]) > :not([hidden])`).first().waitFor();
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });
}

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core's serious and critical findings on the page as it is now, one line each.
export async function seriousViolations(page) {
  await page.addScriptTag({ content: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "best-practice"] }));
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | ")}`);
}
