// Every action of the screens against the real program: each one ends in the answer's message and
// what it stored reads back through the first-screen payload.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { ARTICLE, launchBrowser, openPage, openScreen, seriousViolations, shot, startFakeUpstream, startProgram } from "./support.mjs";

const actionSignal = {
  id: "sig-action", cluster: "test", source: "v2ex", region: "cn", platform: "V2EX", url: "https://www.v2ex.com/t/1",
  date: "2026-12-01", lang: "zh", title: "动作测试：报销单据每月手工录入", quote: "每个月把几百张报销单手工录进系统，愿意付钱买工具",
  quote_zh: "", persona: "", pain: "", pain_zh: "", workaround: "", money_signal: "", money_level: "L2_explicit_wtp",
  frequency: "monthly", audience_hint: "", ai_fit: "A", confidence: "high", notes: "", collected_at: "2026-12-01",
  status: "new", dedupe_key: "action", signal_score: 60,
};

let upstream, program, browser;

before(async () => {
  upstream = await startFakeUpstream();
  program = await startProgram(upstream, { seed: { signals: [actionSignal] } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  program?.stop();
  upstream?.close();
});

const boot = async () => (await program.api("/api/bootstrap")).json();

const screen = (page, name) => openScreen(page, program.url, name);

test("a signal is starred, given a status and linked to a card from the radar", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "radar");
  await page.locator("[data-signal-search]").fill("动作测试");
  // The search answers after a pause in typing; the row to act on is the one it lists.
  await page.locator("[data-signals-count]").getByText("共 1 条").waitFor();
  const item = page.locator("[data-signal=sig-action]");
  await item.getByRole("button", { name: "☆ 收藏" }).click();
  await page.locator("[data-msg=signals]").getByText("标为已收藏").waitFor();
  await item.getByRole("button", { name: "★ 已收藏" }).waitFor();
  assert.equal((await boot()).signals.find((s) => s.id === "sig-action").status, "starred");

  await item.getByRole("combobox", { name: "信号状态" }).selectOption("done");
  await page.locator("[data-msg=signals]").getByText("标为已处理").waitFor();
  assert.equal((await boot()).signals.find((s) => s.id === "sig-action").status, "done");

  await item.getByRole("button", { name: "关联到机会卡" }).click();
  await item.getByRole("combobox", { name: "选择机会卡" }).selectOption("opp-seed-02");
  await item.getByRole("button", { name: "关联", exact: true }).click();
  await item.getByText("已关联，这张卡现在有 5 条证据。").waitFor();
  // The same signal twice is refused with the store's own words.
  await item.getByRole("button", { name: "关联", exact: true }).click();
  await item.getByText(/这条信号已经在该机会卡证据里/).waitFor();
  await page.locator("[data-cards] a", { hasText: "跨境卖家多语种" }).click();
  await page.locator("section[data-screen=card] .evidence li", { hasText: "报销单" }).getByText("手动关联").waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a card's experiment, price lookup, red team, leads and launch kit all answer on the card", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "card/opp-seed-03");
  const experiment = page.locator("form[data-submit=card-experiment]");
  await experiment.locator("[name=steps]").fill("发 30 条私信\n约 5 个电话");
  await experiment.locator("[name=replies]").fill("7");
  await experiment.locator("[name=prepays]").fill("2");
  await experiment.locator("[name=result]").selectOption("pass");
  await experiment.getByRole("button", { name: "保存实验" }).click();
  await page.locator("[data-card-out=experiment]").getByText("实验已保存。").waitFor();
  await page.reload();
  await experiment.locator("[name=replies]").waitFor();
  assert.equal(await experiment.locator("[name=steps]").inputValue(), "发 30 条私信\n约 5 个电话");
  assert.equal(await experiment.locator("[name=prepays]").inputValue(), "2");
  assert.equal(await experiment.locator("[name=result]").inputValue(), "pass");
  await page.getByText(/^开始于 /).waitFor();

  await page.getByRole("button", { name: "联网查竞品价格" }).click();
  await page.locator("[data-card-out=competitors]").getByText(/价格/).first().waitFor();

  const tools = page.locator("[data-card-out=tools]");
  await page.getByRole("button", { name: "AI 红队找茬" }).click();
  await tools.getByText("规则版（AI 不可用）").waitFor();
  await tools.getByRole("heading", { name: /规则版红队/ }).waitFor();

  // A lead left on the card's landing page reaches its owner on the card, and in the CSV.
  const lead = await program.api("/api/landing/interest", { opp_id: "opp-seed-03", contact: "wechat: seller-42", need: "想先试一个月", vote: "deposit" });
  assert.equal((await lead.json()).ok, true);
  assert.equal((await boot()).opportunities.find((c) => c.id === "opp-seed-03").unread_leads, 1);
  await page.getByRole("button", { name: "落地页留资" }).click();
  await tools.getByRole("heading", { name: "落地页留资（1 条，1 条是新的）" }).waitFor();
  await tools.getByText("wechat: seller-42").waitFor();
  const csv = await (await program.api(`/api/landing/leads.csv?opp_id=opp-seed-03`)).text();
  assert.match(csv, /wechat: seller-42/);
  await page.waitForFunction(async () => !(await (await fetch("/api/bootstrap")).json()).opportunities.find((c) => c.id === "opp-seed-03").unread_leads);

  await page.getByRole("button", { name: "生成卖点素材" }).click();
  const kit = tools.getByRole("link", { name: "下载卖点素材（Markdown）" });
  const [download] = await Promise.all([page.waitForEvent("download"), kit.click()]);
  assert.match(readFileSync(await download.path(), "utf8"), /小红书多账号排期/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a deposit lead and two prepayments lead the card page as first-party evidence, without the contact", async () => {
  const id = "opp-seed-04";
  const lead = await program.api("/api/landing/interest", { opp_id: id, contact: "wechat: buyer-77", need: "每周都要手工整理，愿意先付定金", vote: "deposit" });
  assert.equal((await lead.json()).ok, true);
  assert.equal((await (await program.api("/api/experiment/save", { opp_id: id, prepays: 2 })).json()).ok, true);
  const page = await openPage(browser, program.url);
  await screen(page, `card/${id}`);
  const block = page.locator("section.first-party");
  await block.getByText("已有 1 个留资、1 个愿付定金、2 笔预付", { exact: false }).waitFor();
  await block.getByText("验证实验：预付 +2 笔（共 2 笔）").waitFor();
  await block.getByText("每周都要手工整理，愿意先付定金").waitFor();
  assert.equal(await block.getByText("buyer-77").count(), 0);
  // It comes before the scraped evidence, and the verdict explains the lift.
  const order = await page.locator("section[data-screen=card] .stack h2").allTextContents();
  assert.ok(order.findIndex((t) => t.includes("一手证据")) < order.findIndex((t) => t.includes("公开证据")), order.join(" | "));
  await page.locator(".first-party-reasons").getByText(/付费意愿从 \d+ 提到 8/).waitFor();
  await block.scrollIntoViewIfNeeded();
  await shot(page, "card-first-party");
  // On the radar the card says so, and the evidence is counted apart from the scraped signals.
  await screen(page, "radar");
  await page.locator("[data-first-party-total]").getByText(/张卡有验证证据：\d+ 个留资、\d+ 个愿付定金、\d+ 笔预付/).waitFor();
  await page.locator(".opp", { hasText: "Shopify 小店订单风控" }).locator(".first-party-chip").getByText("一手证据 3").waitFor();
  await page.locator("[data-first-party-total]").scrollIntoViewIfNeeded();
  await shot(page, "radar-first-party");
  // The daily conclusion names it before any other direction.
  await screen(page, "today");
  await page.locator("[data-daily-first-party]").getByRole("link", { name: /Shopify 小店订单风控/ }).waitFor();
  await page.locator("[data-daily-first-party]").scrollIntoViewIfNeeded();
  await shot(page, "today-first-party");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("today shows the daily conclusion, hot topics, web ideas, interests and the AI brief, and says when no model answers", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "today");
  await page.locator("[data-today=daily] .project h3").first().waitFor();
  await page.locator("[data-today=daily]").getByText(/^生成于 /).waitFor();
  await page.getByRole("button", { name: "重新分析" }).click();
  await page.locator("[data-today=daily] .project h3").first().waitFor();

  await page.getByRole("button", { name: "国外" }).click();
  await page.locator("[data-today=hot] li a").first().waitFor();

  await page.locator("form[data-submit=web-cards] [name=keywords]").fill("发票，对账");
  await page.getByRole("button", { name: "联网找机会" }).click();
  const web = page.locator("[data-today=web]");
  await web.getByText(/^按「发票、对账」找到 \d+ 个机会点子。$/).waitFor();
  await web.getByRole("link", { name: /AI 自动化小工具/ }).first().waitFor();

  for (const box of await page.locator("[data-today=modules] input").all()) await box.uncheck();
  await page.locator("[data-today=modules] input[value=indie]").check();
  await page.locator("[data-today=modules] input[value=ecommerce]").check();
  await page.locator("form[data-submit=intel-save] [name=extra]").fill("报销");
  await page.locator("form[data-submit=intel-save] [name=auto_scan]").uncheck();
  await page.getByRole("button", { name: "保存兴趣" }).click();
  await page.locator("[data-today=intel]").getByText("已保存 2 个兴趣模块，自动扫描已关闭。").waitFor();
  const settings = (await boot()).settings;
  assert.deepEqual(settings.interests.split(",").sort(), ["ecommerce", "indie"]);
  assert.equal(settings.intel_extra, "报销");
  assert.equal(settings.auto_scan, "0");

  await page.getByRole("button", { name: "分析所选模块" }).click();
  await page.locator("[data-today=intel] .md").getByText(/深度分析/).waitFor();

  await page.getByRole("button", { name: "按兴趣采集" }).click();
  await page.locator("[data-today=intel]").getByText(/^已开始按兴趣采集（\d+ 个关键词），进度在扫描页查看。$/).waitFor();
  assert.ok((await (await program.api("/api/scan/status")).json()).scan_id);

  await page.getByRole("button", { name: "深度分析（用模型）" }).click();
  await page.locator("[data-today=deep] [role=alert]").getByText(/^本地模型调用失败：.*请确认 Ollama 已启动/).waitFor();

  await page.locator("[data-today=ai]").locator(".compact-list, .empty, [data-kind=wait]").first().waitFor();
  await shot(page, "today-actions-desktop");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("reports: the focus report, the AI pack out and back in, and the backup download", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "reports");
  await page.getByRole("button", { name: "生成关注报告" }).click();
  const focus = page.locator("[data-reports=focus]");
  const [focusFile] = await Promise.all([page.waitForEvent("download"), focus.getByRole("link", { name: "下载" }).last().click()]);
  assert.match(readFileSync(await focusFile.path(), "utf8"), /#/);

  await page.locator("[data-only-new]").uncheck();
  await page.getByRole("button", { name: "导出 AI 分析包" }).click();
  await page.locator("[data-reports=pack]").getByText(/^已导出 \d+ 条信号。$/).waitFor();
  const [pack] = await Promise.all([page.waitForEvent("download"), page.locator("[data-reports=pack]").getByRole("link", { name: "下载" }).click()]);
  assert.match(readFileSync(await pack.path(), "utf8"), /动作测试：报销单据每月手工录入/);

  const imported = { opportunities: [{ id: "opp-from-model", name_zh: "模型给的报销录入助手", one_liner_zh: "拍照即录入报销单",
    scores: { pay_willingness: 7, supply_gap: 6, pain_frequency: 8, solo_feasibility: 8, ai_leverage: 9, moat: 3, speed_to_cash: 7, distribution: 5 },
    verdict: "validate_first" }] };
  await page.locator("form[data-submit=import-pack] textarea").fill(JSON.stringify(imported));
  await page.getByRole("button", { name: "导入机会卡" }).click();
  await page.locator("[data-reports=import]").getByText("已导入 1 张机会卡，回到雷达即可看到。").waitFor();
  assert.ok((await boot()).opportunities.some((card) => card.name_zh === "模型给的报销录入助手"));
  await page.locator("form[data-submit=import-pack] textarea").fill("这不是 JSON");
  await page.getByRole("button", { name: "导入机会卡" }).click();
  await page.locator("[data-reports=import] [role=alert]").getByText(/^导入失败/).waitFor();

  const [backup] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "下载备份" }).click()]);
  assert.match(backup.suggestedFilename(), /备份.*\.zip$/);
  assert.equal(readFileSync(await backup.path()).subarray(0, 2).toString(), "PK");
  await page.locator("[data-reports=backup]").getByText(/^备份已下载：/).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("settings: template, model connection, analysis, search key, notifications, automation, updates and diagnostics each answer", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "settings");
  const { templates } = await boot();
  const other = templates.find((t) => t.id !== "general");
  await page.locator(`[data-templates] input[value="${other.id}"]`).check();
  await page.getByRole("button", { name: "应用模板" }).click();
  await page.locator("[data-settings-out=template]").getByText(`已应用「${other.name}」。`).waitFor();
  assert.equal((await boot()).settings.fennix_template, other.id);

  const llm = page.locator("form[data-submit=llm-config]");
  const llmOut = page.locator("[data-model-out=chat]");
  await llmOut.getByText(/本机模型/).waitFor();
  await llm.locator("[name=base]").fill("http://127.0.0.1:9/v1");
  await llm.locator("[name=model]").fill("deepseek-chat");
  await llm.locator("[name=key]").fill("sk-model-key-4321");
  await llm.getByRole("button", { name: "保存" }).click();
  await llmOut.getByText(/^已保存：/).waitFor();
  const { key_masked: masked } = await (await program.api("/api/llm/config")).json();
  assert.ok(masked.endsWith("4321") && !masked.includes("key-4321"), masked);
  assert.equal(await llmOut.innerText(), `已保存：本机模型 · deepseek-chat · Key 已保存（${masked}）`);
  assert.equal(await llm.locator("[name=key]").inputValue(), "");
  await page.getByRole("button", { name: "测试连接" }).click();
  await llmOut.locator("[role=alert]").waitFor();
  await llm.getByRole("checkbox", { name: "删除已保存的" }).check();
  await llm.getByRole("button", { name: "保存" }).click();
  await llmOut.getByText(/^已保存：.*Key 未保存/).waitFor();
  await program.api("/api/llm/config", { base: "", model: "", clear_key: true });

  // Analysis needs its own model settings, which this machine does not have.
  const ai = page.locator("[data-model-out=analysis]");
  await page.getByRole("button", { name: "测试", exact: true }).click();
  await ai.getByText(/^还没配置模型名/).waitFor();
  await page.getByRole("button", { name: "分析新信号" }).click();
  await ai.getByText(/^先在「设置」里填接口地址和模型名/).waitFor();

  const search = page.locator("form[data-submit=search-config]");
  const searchOut = page.locator("[data-settings-out=search]");
  await searchOut.getByText("在用免费网页搜索").waitFor();
  await search.locator("[name=provider]").selectOption("tavily");
  await search.getByRole("button", { name: "保存" }).click();
  await searchOut.getByText(/^选择了搜索服务就必须填写 API Key/).waitFor();
  await search.locator("[name=api_key]").fill("tvly-key-5678");
  await search.getByRole("button", { name: "保存" }).click();
  await searchOut.getByText("在用 Tavily · Key 已保存（…5678）").waitFor();
  assert.equal((await (await program.api("/api/search-config")).json()).key_masked, "…5678");
  assert.ok(!(await page.content()).includes("tvly-key-5678"));
  await program.api("/api/search-config", { provider: "", api_key: "" });

  const notify = page.locator("form[data-group=notify]");
  await notify.locator("[name=notify_webhook]").fill("https://open.feishu.cn/open-apis/bot/v2/hook/secret-hook-7788");
  await notify.locator("[name=notify_email_to]").fill("me@example.com");
  await notify.getByRole("button", { name: "保存" }).click();
  await notify.getByText("已保存。").waitFor();
  const auto = page.locator("form[data-group=auto]");
  await auto.getByRole("checkbox", { name: /自动生成报告/ }).uncheck();
  await auto.getByRole("button", { name: "保存" }).click();
  await auto.getByText("已保存。").waitFor();
  await page.reload();
  await notify.locator("[name=notify_email_to]").waitFor();
  assert.equal(await notify.locator("[name=notify_email_to]").inputValue(), "me@example.com");
  assert.equal(await notify.locator("[name=notify_webhook]").inputValue(), "");
  await notify.getByText("已保存（…7788）").waitFor();
  assert.equal(await auto.getByRole("checkbox", { name: /自动生成报告/ }).isChecked(), false);
  assert.ok(!(await page.content()).includes("secret-hook"));

  // No update service answers here: nothing to download, nothing waiting.
  const update = page.locator("[data-update-out]");
  await update.getByText(/^检查更新失败：/).waitFor();
  await page.getByRole("button", { name: "检查更新" }).click();
  await update.getByText(/^检查更新失败：/).waitFor();
  assert.equal(await page.getByRole("button", { name: "下载更新" }).isVisible(), false);
  assert.equal(await page.getByRole("button", { name: "安装本地更新" }).isVisible(), false);
  await page.getByRole("button", { name: "查看诊断信息" }).click();
  const diagnostics = page.locator("[data-settings-out=diagnostics]");
  const { version } = await (await program.api("/api/diagnostics")).json();
  await diagnostics.getByText(version, { exact: true }).waitFor();
  assert.match(await diagnostics.locator("pre.log").innerText(), /--port/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the bookmarklet from the settings captures the complaint selected on another page", async () => {
  const page = await openPage(browser, program.url);
  await screen(page, "settings");
  const link = page.locator("a[data-bookmarklet]");
  const code = await link.getAttribute("href");
  assert.equal(await page.locator("[data-bookmarklet-code]").inputValue(), code);
  // Clicked on this page it only explains itself.
  await link.click();
  await page.getByText("请把这个按钮拖到浏览器的书签栏，再到想收录的网页上点它。").waitFor();

  await page.goto(`${upstream.base}${ARTICLE.path}`);
  await page.evaluate(() => getSelection().selectAllChildren(document.getElementById("complaint")));
  const [capture] = await Promise.all([page.context().waitForEvent("page"), page.evaluate(decodeURIComponent(code.slice("javascript:".length)))]);
  await capture.waitForLoadState();
  assert.equal(new URL(capture.url()).origin, program.url);
  const form = capture.locator("form[data-capture]");
  assert.equal(await form.locator("[name=url]").inputValue(), `${upstream.base}${ARTICLE.path}`);
  assert.equal(await form.locator("[name=title]").inputValue(), ARTICLE.title);
  assert.equal(await form.locator("[name=quote]").inputValue(), ARTICLE.complaint);
  await form.locator("[name=note]").fill("代账群里看到的");
  await form.getByRole("button", { name: "收录" }).click();
  await capture.getByText("已收录为一条信号，回到主界面即可看到。").waitFor();
  const stored = (await boot()).signals.find((s) => s.url === `${upstream.base}${ARTICLE.path}`);
  assert.equal(stored?.title, ARTICLE.title);
  await form.getByRole("button", { name: "收录" }).click();
  await capture.getByText("这条之前已经收录过了。").waitFor();
  await form.locator("[name=url]").fill("ftp://example.com/x");
  await form.getByRole("button", { name: "收录" }).click();
  await capture.getByText(/^只支持 http\/https 页面/).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// After the card tests: the live cards it makes replace the sample cards they open.
test("refreshing the cards keeps the cards a user worked on, offers the list before and opens any stored card", async () => {
  const worked = "opp-seed-03";
  await program.api("/api/opportunity/status", { id: worked, status: "验证中", notes: "周五前约 3 个卖家" });
  await program.api("/api/experiment/save", { opp_id: worked, replies: 2 });
  const page = await openPage(browser, program.url);
  await screen(page, "radar");
  const refreshed = /^已生成 \d+ 张机会卡，你处理过的 \d+ 张卡已保留。/;
  await page.getByRole("button", { name: "按最新信号和热点刷新机会卡" }).click();
  await page.locator("[data-msg=cards]").getByText(refreshed).waitFor();
  const first = (await boot()).opportunities.filter((card) => !card.kept).map((card) => card.id);
  // With the model asked for and none answering, the cards come without its polish.
  await page.getByRole("checkbox", { name: /用 AI 模型润色/ }).check();
  await page.getByRole("button", { name: "按最新信号和热点刷新机会卡" }).click();
  await page.locator("[data-msg=cards]").getByText(refreshed).waitFor();
  const { opportunities } = await boot();
  assert.ok(opportunities.every((card) => card.id.startsWith("live-") || card.kept), opportunities.map((c) => c.id).join());
  assert.deepEqual(await page.locator("[data-cards] h3").allInnerTexts(), opportunities.map((card) => card.name_zh));
  assert.equal(await page.locator("[data-stat=opportunities]").innerText(), String(opportunities.length));
  const kept = page.locator("[data-cards] li", { has: page.locator(`a[href="#/card/${worked}"]`) });
  await kept.getByText("已保留").waitFor();
  await shot(page, "radar-after-refresh");

  // The list before comes back from the undo, beside the kept cards.
  await page.getByRole("button", { name: "恢复上一版" }).click();
  await page.locator("[data-msg=cards]").getByText(/^已恢复这一版机会卡/).waitFor();
  const restored = (await boot()).opportunities;
  assert.deepEqual(restored.filter((card) => !card.kept).map((card) => card.id), first);
  assert.ok(restored.some((card) => card.id === worked && card.kept));
  await page.getByText("机会卡历史版本").click();
  const history = page.locator("[data-decks] li");
  await history.getByText(/恢复 .* 的列表/).waitFor();
  assert.equal(await history.count(), 4);
  await history.getByText(/首次启动时的列表/).waitFor();
  await shot(page, "radar-deck-history");

  await kept.locator("a").click();
  await page.locator("section[data-screen=card]").getByRole("heading", { name: restored.find((c) => c.id === worked).name_zh }).waitFor();
  assert.equal(await page.locator("[data-card-notes]").inputValue(), "周五前约 3 个卖家");
  // A card of no current list opens from the store; an unknown id says so.
  const { decks } = await (await program.api("/api/opps/decks")).json();
  const old = decks.find((deck) => deck.made_by.includes("AI"));
  const away = (await (await program.api(`/api/opportunity?id=${encodeURIComponent(first[0])}`)).json()).opportunity;
  assert.ok(old && away);
  await program.api("/api/opps/decks/restore", { id: old.id });
  await screen(page, `card/${encodeURIComponent(first[0])}`);
  await page.reload();
  await page.getByText("这张卡不在当前的机会卡列表里").waitFor();
  await page.locator("section[data-screen=card]").getByRole("heading", { name: away.name_zh }).waitFor();
  await screen(page, "card/no-such-card");
  await page.getByRole("heading", { name: "没有找到这张机会卡" }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the capture page in the interface's theme at desktop and phone width: screenshots, no sideways scrolling, no serious accessibility fault", async () => {
  for (const [label, width] of Object.entries({ desktop: 1280, phone: 390 })) {
    for (const theme of ["dark", "light"]) {
      const page = await openPage(browser, program.url, { width, height: width > 600 ? 900 : 844 });
      await program.api("/api/settings", { settings: { theme } });
      await screen(page, "radar");
      await page.goto(`${program.url}/capture?url=${encodeURIComponent("https://example.com/t/9")}&title=${encodeURIComponent("标题")}`);
      await page.locator("a[data-bookmarklet]").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await shot(page, `capture-${theme}-${label}`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `capture scrolls sideways at ${width}px`);
      assert.deepEqual(await seriousViolations(page), [], `capture, ${theme}, ${width}px`);
      assert.deepEqual(page.errors, [], `${label} ${theme}`);
      await page.context().close();
    }
  }
  await program.api("/api/settings", { settings: { theme: "dark" } });
});
