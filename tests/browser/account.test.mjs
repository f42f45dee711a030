// The visitor's account page in real Chromium against `tolvane --site`: register, log out and in,
// two-step set-up with a code computed here, a login on a second browser that needs the code,
// recovery codes, logging out everywhere, a reset with a recovery code and deletion.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startFakeUpstream, startProgram } from "./support.mjs";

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

// RFC 6238 with SHA-1, 6 digits and 30-second steps, from the Base32 secret the page shows.
function totp(secret, step) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const bits = [...secret].map((c) => alphabet.indexOf(c).toString(2).padStart(5, "0")).join("");
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac("sha1", key).update(counter).digest();
  const value = mac.readUInt32BE(mac[19] & 15) & 0x7fffffff;
  return String(value % 1e6).padStart(6, "0");
}
const currentStep = () => Math.floor(Date.now() / 30000);

// Each browser calls through "its own" address, as behind the site's proxy, so that the
// per-address limits of one do not spend the other's.
async function accountPage(address, options) {
  const page = await openPage(browser, program.url, { skipOnboarding: false, ...options });
  await page.context().setExtraHTTPHeaders({ "X-Forwarded-For": address });
  await page.goto(`${program.url}/account`);
  return page;
}

const box = (page, heading) => page.locator(".box", { has: page.getByRole("heading", { name: heading, exact: true }) });
const status = (page, heading) => box(page, heading).locator("[data-status]");
const showsGuestForms = (page) => page.getByRole("heading", { name: "登录", exact: true }).waitFor();
const signedInAs = (page, name) => page.getByRole("heading", { name: `已登录：${name}` }).waitFor();

async function fill(page, heading, fields) {
  for (const [label, value] of Object.entries(fields)) await box(page, heading).getByLabel(label, { exact: true }).fill(value);
}

test("an account from registration to deletion, with two-step login and recovery codes", async () => {
  const NAME = "张三_01";
  const PASSWORD = "password-1";
  const laptop = await accountPage("198.51.100.10");
  await showsGuestForms(laptop);
  await shot(laptop, "account-guest");

  await fill(laptop, "注册", { 用户名: "ab", 密码: PASSWORD });
  await laptop.getByRole("button", { name: "注册并登录" }).click();
  await status(laptop, "注册").filter({ hasText: "用户名 3–24 位，只能用字母、数字、下划线或汉字" }).waitFor();
  await fill(laptop, "注册", { 用户名: NAME });
  await laptop.keyboard.press("Enter");
  await signedInAs(laptop, NAME);

  await laptop.getByRole("button", { name: "退出登录", exact: true }).click();
  await laptop.locator("[data-notice]", { hasText: "已退出登录。" }).waitFor();
  await fill(laptop, "登录", { 用户名: NAME, 密码: "wrong-password" });
  await laptop.getByRole("button", { name: "登录", exact: true }).click();
  await status(laptop, "登录").filter({ hasText: "用户名或密码错误" }).waitFor();
  await fill(laptop, "登录", { 密码: PASSWORD });
  await laptop.getByRole("button", { name: "登录", exact: true }).click();
  await signedInAs(laptop, NAME);

  assert.equal(await laptop.getByLabel("验证码", { exact: true }).isVisible(), false);
  await fill(laptop, "两步验证", { 当前登录密码: PASSWORD });
  await laptop.getByRole("button", { name: "生成两步验证密钥" }).click();
  await laptop.locator("[data-secret]", { hasText: /./ }).waitFor();
  const secret = (await laptop.locator("[data-secret]").textContent()).trim();
  assert.match(secret, /^[A-Z2-7]{32}$/);
  assert.equal(await laptop.locator("[data-otpauth]").textContent(),
    `otpauth://totp/Tolvane:${encodeURIComponent(NAME)}?secret=${secret}&issuer=Tolvane&digits=6&period=30`);
  await laptop.locator("[data-qr]:not([hidden])").waitFor();
  assert.ok(await laptop.locator("[data-qr]").evaluate((img) => img.naturalWidth > 100));
  await laptop.locator("[data-qr]").scrollIntoViewIfNeeded();
  await shot(laptop, "account-totp-setup");
  const enabledAt = currentStep();
  await fill(laptop, "两步验证", { 验证码: totp(secret, enabledAt) });
  await laptop.getByRole("button", { name: "开启两步验证" }).click();
  await status(laptop, "两步验证").filter({ hasText: "两步验证已开启" }).waitFor();

  // A second browser needs the code; the one that enabled it is spent, so it types the next.
  const phone = await accountPage("198.51.100.20", { width: 390, height: 844 });
  await showsGuestForms(phone);
  assert.equal(await phone.getByLabel("两步验证码").isVisible(), false);
  await fill(phone, "登录", { 用户名: NAME, 密码: PASSWORD });
  await phone.getByRole("button", { name: "登录", exact: true }).click();
  await status(phone, "登录").filter({ hasText: "需要两步验证码（或验证码不对）" }).waitFor();
  assert.equal(await phone.evaluate(() => document.activeElement.id), "login-totp");
  await shot(phone, "account-phone-code");
  await phone.keyboard.type(totp(secret, enabledAt + 1));
  await phone.keyboard.press("Enter");
  await signedInAs(phone, NAME);
  await shot(phone, "account-phone");

  // While two-step login is on, new codes take the password and a code of the current time.
  await fill(laptop, "恢复码", { 当前密码: PASSWORD, 当前验证码: totp(secret, currentStep()) });
  await laptop.getByRole("button", { name: "生成新的恢复码" }).click();
  await laptop.locator("[data-codes] li").nth(7).waitFor();
  const codes = await laptop.locator("[data-codes] li").allTextContents();
  assert.equal(codes.length, 8);
  for (const code of codes) assert.match(code, /^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$/);
  const [saved] = await Promise.all([laptop.waitForEvent("download"),
    laptop.getByRole("button", { name: "下载为文本文件" }).click()]);
  const savedText = readFileSync(await saved.path(), "utf8");
  for (const code of codes) assert.ok(savedText.includes(code));
  await box(laptop, "恢复码").scrollIntoViewIfNeeded();
  await shot(laptop, "account-codes");

  const [exported] = await Promise.all([laptop.waitForEvent("download"),
    laptop.getByRole("button", { name: "下载 JSON" }).click()]);
  const data = JSON.parse(readFileSync(await exported.path(), "utf8"));
  assert.equal(data.username, NAME);
  assert.ok(Array.isArray(data.scan_history));

  await laptop.getByRole("button", { name: "退出所有设备" }).click();
  await status(laptop, `已登录：${NAME}`).filter({ hasText: "已退出所有设备，只有当前浏览器保持登录" }).waitFor();
  await phone.reload();
  await showsGuestForms(phone);

  await fill(phone, "用恢复码重置", { 用户名: NAME, 恢复码: ` ${codes[0].toLowerCase()} `, 新密码: "password-2" });
  await phone.getByRole("button", { name: "重置密码并登录" }).click();
  await signedInAs(phone, NAME);
  await phone.locator("[data-notice]", { hasText: "密码已重置" }).waitFor();
  await laptop.reload();
  await showsGuestForms(laptop);

  await phone.getByRole("button", { name: "删除账号…" }).click();
  await fill(phone, "删除账号", { 输入密码确认: PASSWORD });
  await phone.getByRole("button", { name: "永久删除账号" }).click();
  await status(phone, "删除账号").filter({ hasText: "密码不正确，不能删除账号" }).waitFor();
  await shot(phone, "account-phone-delete");
  await fill(phone, "删除账号", { 输入密码确认: "password-2" });
  await phone.getByRole("button", { name: "永久删除账号" }).click();
  await phone.locator("[data-notice]", { hasText: `账号 ${NAME} 已于` }).waitFor();
  await showsGuestForms(phone);
  await shot(phone, "account-phone-deleted");

  await fill(laptop, "登录", { 用户名: NAME, 密码: "password-2" });
  await laptop.getByRole("button", { name: "登录", exact: true }).click();
  await status(laptop, "登录").filter({ hasText: "用户名或密码错误" }).waitFor();

  for (const page of [laptop, phone]) {
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), await page.evaluate(() => innerWidth));
    assert.deepEqual(page.errors, []);
  }
});

