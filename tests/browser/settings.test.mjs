// The settings screen says what each setting does: the two model settings side by side with the
// features each serves, every saved secret shown only by its mask, a notification test that
// reports each channel, and the update buttons only when an update is known or waits.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, launchBrowser, openPage, openScreen, shot, startFakeUpstream, startProgram } from "./support.mjs";

let upstream, services, program, browser;

// The maker's update service with a newer version, and a chat bot's webhook that takes messages.
async function startServices() {
  const hooks = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      res.writeHead(200, { "Content-Type": "application/json" });
      if (req.url === "/api/latest.json") {
        res.end(JSON.stringify({ version: "999.0.0", url: "https://127.0.0.1:9/tolvane", sha256: "", notes: "更快的扫描" }));
      } else {
        hooks.push(body);
        res.end(JSON.stringify({ code: 0 }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, hooks, close: () => server.close() };
}

before(async () => {
  upstream = await startFakeUpstream();
  services = await startServices();
  program = await startProgram(upstream, { env: { FENNIX_UPDATE_URL: `${services.base}/api/latest.json` } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  services?.close();
  upstream?.close();
});

const boot = async () => (await program.api("/api/bootstrap")).json();

// The page as it stands, in the dark and the light theme.
async function shots(page, name, width, height) {
  await page.setViewportSize({ width, height });
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await shot(page, `${name}-${theme}-${width}`);
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
}

test("the two model settings stand side by side and each names what it serves", async () => {
  const page = await openPage(browser, program.url, { width: 1400, height: 1000 });
  await openScreen(page, program.url, "settings");
  const chat = page.locator("[data-model=chat]");
  const analysis = page.locator("[data-model=analysis]");
  await chat.getByText("助手问答").waitFor();
  await analysis.getByText(/把信号整理成机会卡/).waitFor();
  const [a, b] = [await chat.boundingBox(), await analysis.boundingBox()];
  assert.ok(Math.abs(a.y - b.y) < 2 && b.x > a.x + a.width - 1, `${JSON.stringify(a)} ${JSON.stringify(b)}`);
  assert.ok(b.y + 200 < 1000, "both in sight at the top of the screen");
  await shots(page, "settings-models", 1400, 1000);

  // A phone puts one under the other.
  await page.setViewportSize({ width: 390, height: 844 });
  const [c, d] = [await chat.boundingBox(), await analysis.boundingBox()];
  assert.ok(d.y >= c.y + c.height, `${JSON.stringify(c)} ${JSON.stringify(d)}`);
  assert.ok(c.x + c.width <= 390 && d.x + d.width <= 390);
  await shots(page, "settings-models", 390, 844);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a saved key is shown only by its mask, kept by an empty field and deleted by its box", async () => {
  const page = await openPage(browser, program.url, { width: 1400, height: 1000 });
  await openScreen(page, program.url, "settings");
  const analysis = page.locator("form[data-group=analysis]");
  await analysis.locator("[name=llm_key]").fill("sk-secret-value-9876");
  await analysis.getByRole("button", { name: "保存" }).click();
  await analysis.getByText("已保存。").waitFor();
  await page.reload();
  const state = analysis.locator("[data-secret-state]");
  await state.getByText("已保存（…9876）").waitFor();
  assert.equal(await analysis.locator("[name=llm_key]").inputValue(), "");
  assert.ok(!(await page.content()).includes("secret-value"));

  // Saving with the field left empty keeps the key; the delete box clears it.
  await analysis.locator("[name=llm_model]").fill("deepseek-chat");
  await analysis.getByRole("button", { name: "保存" }).click();
  await analysis.getByText("已保存。").waitFor();
  assert.equal((await boot()).settings.llm_key, "…9876");
  await analysis.getByRole("checkbox", { name: "删除已保存的" }).check();
  await analysis.getByRole("button", { name: "保存" }).click();
  await state.getByText("未保存").waitFor();
  assert.equal((await boot()).settings.llm_key, "");
  assert.equal(await analysis.getByRole("checkbox", { name: "删除已保存的" }).isVisible(), false);

  // The conversation model's key the same way.
  const chat = page.locator("form[data-submit=llm-config]");
  await chat.locator("[name=base]").fill("https://api.example.com/v1");
  await chat.locator("[name=key]").fill("sk-chat-model-key-4321");
  await chat.getByRole("button", { name: "保存" }).click();
  await page.locator("[data-model-out=chat]").getByText(/^已保存：.*Key 已保存（…4321）/).waitFor();
  await chat.locator("[data-secret-state]").getByText("已保存（…4321）").waitFor();
  assert.ok(!(await page.content()).includes("model-key"));
  await program.api("/api/llm/config", { base: "http://127.0.0.1:11434/v1", model: "", clear_key: true });
  await program.api("/api/settings", { settings: { llm_model: "" } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the notification test reports a working webhook and a failing mail each on its own", async () => {
  const page = await openPage(browser, program.url, { width: 1400, height: 1000 });
  await openScreen(page, program.url, "settings");
  const notify = page.locator("form[data-group=notify]");
  await notify.locator("[name=notify_webhook]").fill(`${services.base}/open-apis/bot/v2/hook/secret-hook-7788`);
  await notify.locator("[name=notify_email_to]").fill("me@example.com");
  await notify.locator("[name=smtp_host]").fill("127.0.0.1");
  await notify.locator("[name=smtp_port]").fill(String(await freePort()));
  await notify.getByRole("checkbox", { name: "SSL 加密连接" }).uncheck();
  await notify.getByRole("button", { name: "保存" }).click();
  await notify.getByText("已保存。").waitFor();
  await notify.locator("[data-secret-field=notify_webhook] [data-secret-state]").getByText("已保存（…7788）").waitFor();

  await page.getByRole("button", { name: "发送测试通知" }).click();
  const out = page.locator("[data-notify-out]");
  await out.locator(".message").nth(1).waitFor();
  const lines = await out.locator(".message").evaluateAll((nodes) => nodes.map((n) => [n.dataset.kind, n.textContent]));
  assert.equal(lines.length, 2, JSON.stringify(lines));
  assert.deepEqual(lines[0], ["ok", "Webhook（提醒走这里）：测试消息已发出：请到群里确认收到"]);
  assert.equal(lines[1][0], "error");
  assert.match(lines[1][1], /^邮件（有 Webhook 时不用它发提醒）：邮件没有发出（.+）：检查 SMTP 服务器、端口、SSL 开关和授权码$/);
  assert.equal(services.hooks.length, 1);
  assert.ok(!(await page.content()).includes("secret-hook"));

  for (const [width, height] of [[1400, 1000], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await out.evaluate((node) => node.scrollIntoView({ block: "end" }));
    await shots(page, "settings-notify", width, height);
  }
  await program.api("/api/settings", { settings: { notify_webhook: "", notify_email_to: "", smtp_host: "" } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("下载更新 appears once a newer version is known and 安装本地更新 once an update waits", async () => {
  const page = await openPage(browser, program.url, { width: 1400, height: 1000 });
  await openScreen(page, program.url, "settings");
  const out = page.locator("[data-update-out]");
  const download = page.getByRole("button", { name: "下载更新" });
  const install = page.getByRole("button", { name: "安装本地更新" });
  // The first visit checks on its own.
  await out.getByText(/^有新版本 999\.0\.0（当前 /).waitFor();
  await out.getByText("更快的扫描").waitFor();
  assert.equal(await download.isVisible(), true);
  assert.equal(await install.isVisible(), false);
  await download.click();
  await out.getByText(/^下载更新失败：/).waitFor();
  assert.equal(await install.isVisible(), false, "nothing was downloaded");

  mkdirSync(join(program.dataDir, "update"), { recursive: true });
  writeFileSync(join(program.dataDir, "update", "tolvane"), "#!/bin/sh\n");
  await page.getByRole("button", { name: "检查更新" }).click();
  await out.getByText(/有一个已下载的更新在等待安装/).waitFor();
  assert.equal(await install.isVisible(), true);
  await page.locator("section[data-screen=settings] h2", { hasText: "更新" }).scrollIntoViewIfNeeded();
  await shot(page, "settings-update-waiting");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
