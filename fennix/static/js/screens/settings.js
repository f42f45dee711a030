// 设置: brand and theme, domain template, model connection, AI analysis, search key, LAN access,
// notifications, automatic scans, the capture bookmarklet, updates, diagnostics and about. Secrets
// come back masked; a masked value sent back leaves the stored secret as it is. A site visitor
// sees only what is theirs (their model, their search key, the bookmarklet): the rest are the
// owner's settings.
import { api } from "../api.js";
import { bookmarkletPanel } from "../bookmarklet.js";
import { $, busy, el, failure, field, fill, message, section } from "../dom.js";
import { markdown } from "../markdown.js";
import { THEMES, applyTheme } from "../theme.js";
import { isVisitor, loadBoot, onBoot, saveSettings, state } from "../state.js";

// [key, label, input type, hint]
const GROUPS = {
  brand: [["brand_name", "品牌名", "text"], ["brand_slogan", "口号", "text"], ["brand_logo", "标志字符", "text"],
    ["report_signature", "报告署名", "text"]],
  analysis: [["llm_base", "接口地址", "url", "OpenAI 兼容地址，例如 http://127.0.0.1:11434/v1"], ["llm_model", "模型名", "text"],
    ["llm_key", "API Key", "password", "已保存的 Key 只显示末 4 位；清空后保存即删除"]],
  notify: [["notify_webhook", "Webhook 地址", "password"], ["notify_email_to", "收件人邮箱", "email"], ["smtp_host", "SMTP 服务器", "text"],
    ["smtp_port", "端口", "number"], ["smtp_user", "登录名", "text"], ["smtp_password", "密码", "password"], ["smtp_from", "发件人", "email"]],
};
const CHECKS = { smtp_ssl: "SSL 加密连接", auto_scan: "启动时和每 6 小时自动扫描", auto_report: "扫描有新信号后自动生成报告", external_report: "报告默认用对外版", show_samples: "显示示例数据（首次启动自带的演示样例，会标「示例」）" };

const view = { root: null, loaded: false };
const out = (name) => $(`[data-settings-out="${name}"]`, view.root);

function inputFor([key, label, type, hint]) {
  return field(label, el("input", { type, name: key, autocomplete: type === "password" ? "off" : null, "data-setting": key }), hint);
}

function settingsForm(name, fields, extra = []) {
  return el("form", { "data-submit": "save-settings", "data-group": name }, ...fields.map(inputFor), ...extra,
    el("button", { type: "submit", class: "primary-button", text: "保存" }), el("div", { "data-settings-out": name }));
}

const check = (key) => el("label", { class: "check" }, el("input", { type: "checkbox", "data-setting": key, name: key }), ` ${CHECKS[key]}`);
const ownerOnly = (box) => {
  box.dataset.ownerOnly = "";
  return box;
};
const button = (action, text) => el("button", { type: "button", class: "secondary-button", "data-action": action, "data-busy-text": "处理中…", text });

export function mount(root) {
  view.root = root;
  const theme = el("select", { "data-setting": "theme", name: "theme" }, ...Object.entries(THEMES).map(([v, t]) => el("option", { value: v, text: t })));
  root.append(
    el("div", { class: "columns" },
      el("div", { class: "stack" },
        ownerOnly(section("品牌与外观", settingsForm("brand", GROUPS.brand, [field("主题", theme),
          field("强调色", el("input", { type: "color", "data-setting": "accent", name: "accent" }))]))),
        ownerOnly(section("领域模板", el("p", { class: "muted small", text: "模板决定自主扫描用的关键词；应用后会清空自定义关键词。" }),
          el("form", { "data-submit": "apply-template" }, el("div", { "data-templates": true, class: "source-grid" }),
            el("button", { type: "submit", class: "primary-button", text: "应用模板" })), el("div", { "data-settings-out": "template" }))),
        section("AI 模型连接（助手、深度分析、红队）",
          el("form", { "data-submit": "llm-config" }, field("接口地址", el("input", { type: "url", name: "base" })),
            field("模型名", el("input", { type: "text", name: "model" })),
            field("API Key", el("input", { type: "password", name: "key", autocomplete: "off" }), "留空保留已保存的 Key"),
            el("label", { class: "check" }, el("input", { type: "checkbox", name: "clear_key" }), " 删除已保存的 Key"),
            el("div", { class: "button-row" }, el("button", { type: "submit", class: "primary-button", text: "保存" }), button("llm-test", "测试连接"))),
          el("div", { "data-settings-out": "llm" })),
        ownerOnly(section("AI 分析（把信号整理成机会卡）", settingsForm("analysis", GROUPS.analysis),
          el("div", { class: "button-row" }, button("ai-test", "测试"), button("ai-analyze", "分析新信号")), el("div", { "data-settings-out": "ai" }))),
        section("联网搜索服务",
          el("form", { "data-submit": "search-config" },
            field("服务商", el("select", { name: "provider" }, ...[["", "不用（免费网页搜索）"], ["tavily", "Tavily"], ["firecrawl", "Firecrawl"], ["brave", "Brave Search"]]
              .map(([v, t]) => el("option", { value: v, text: t })))),
            field("API Key", el("input", { type: "password", name: "api_key", autocomplete: "off" }), "用你自己的 Key"),
            el("button", { type: "submit", class: "primary-button", text: "保存" })),
          el("div", { "data-settings-out": "search" }))),
      el("div", { class: "stack" },
        ownerOnly(section("手机访问（局域网）", el("div", { "data-lan": true }))),
        ownerOnly(section("通知", settingsForm("notify", GROUPS.notify, [check("smtp_ssl")]), button("notify-test", "发送测试通知"),
          el("div", { "data-settings-out": "notify-test" }))),
        ownerOnly(section("自动化", settingsForm("auto", [], [check("auto_scan"), check("auto_report"), check("external_report"), check("show_samples")]),
          el("p", { class: "muted small" }, "兴趣模块在 ", el("a", { href: "#/today", text: "今日" }), " 页里选择。"))),
        section("收录书签", ...bookmarkletPanel()),
        ownerOnly(section("更新", el("div", { class: "button-row" }, button("update-check", "检查更新"), button("update-download", "下载更新"),
          button("update-apply", "安装本地更新")), el("div", { "data-settings-out": "update" }))),
        section("诊断", button("diagnostics", "查看诊断信息"), el("div", { "data-settings-out": "diagnostics" })),
        section("关于", el("dl", { class: "facts", "data-about": true })))),
  );
  if (state.boot) render(state.boot);
}

export function show() {
  if (view.loaded) return;
  view.loaded = true;
  loadLlm();
  loadSearch();
}

function render(boot) {
  if (!view.root) return;
  for (const box of view.root.querySelectorAll("[data-owner-only]")) box.hidden = isVisitor();
  const values = boot.settings ?? {};
  for (const input of view.root.querySelectorAll("[data-setting]")) {
    const value = values[input.dataset.setting] ?? "";
    if (input.type === "checkbox") input.checked = value === "1";
    else input.value = value;
  }
  const chosen = values.fennix_template || "general";
  $("[data-templates]", view.root).replaceChildren(...(boot.templates ?? []).map((t) =>
    el("label", { class: "source" }, el("input", { type: "radio", name: "template", value: t.id, checked: t.id === chosen }),
      el("span", { class: "source-text" }, el("span", { class: "source-name", text: t.name }), el("span", { class: "source-desc", text: `${t.desc ?? ""}（${t.audience ?? ""}）` })))));
  renderLan(boot.lan ?? {});
  const app = boot.app ?? {};
  $("[data-about]", view.root).replaceChildren(...[["版本", `${app.name ?? "Tolvane"} v${app.version ?? "?"}`], ["数据目录", app.data_dir],
    ["数据库", app.db_path], ["报告目录", app.report_dir]].flatMap(([k, v]) => [el("dt", { text: k }), el("dd", { text: v ?? "—" })]));
}

onBoot(render);

function renderLan(lan, note) {
  const box = $("[data-lan]", view.root);
  const toggle = el("button", { type: "button", class: lan.enabled ? "secondary-button" : "primary-button", "data-action": "lan-toggle",
    "data-enabled": lan.enabled ? "1" : "0", "data-busy-text": "处理中…", text: lan.enabled ? "关闭手机访问" : "开启手机访问" });
  const parts = [el("p", { class: "muted small", text: "开启后，同一 Wi-Fi 下的手机扫码即可打开本界面；访问码只在本机显示。" }), toggle];
  if (note) parts.push(note);
  if (lan.enabled) {
    if (!lan.running_lan) parts.push(message("需要重启程序后手机才能连上：点右上角退出，再重新打开 Tolvane。", "info"));
    parts.push(el("p", {}, "手机打开：", el("code", { text: lan.url ?? "" })));
    const qr = el("img", { class: "qr", alt: "手机访问二维码", width: "220", height: "220", src: `${lan.qr_url || "/api/lan/qr"}?t=${Date.now()}` });
    qr.addEventListener("error", () => qr.replaceWith(message("二维码暂时显示不了：请把上面的地址发到手机上打开。", "error")));
    parts.push(qr);
  }
  box.replaceChildren(...parts);
}

const into = (button, name, work, hint) => busy(button, () => fill(out(name), work, hint));

async function saveGroup(form) {
  const values = {};
  for (const input of form.querySelectorAll("[data-setting]")) values[input.dataset.setting] = input.type === "checkbox" ? (input.checked ? "1" : "0") : input.value.trim();
  await into(form.querySelector("[type=submit]"), form.dataset.group, async () => {
    await saveSettings(values);
    await loadBoot();
    if ("theme" in values) applyTheme(values.theme, values.accent);
    return message("已保存。", "ok");
  }, "再点一次保存。");
}

function llmText(config) {
  const where = config.local ? "本机模型" : config.provider || "在线模型";
  const key = config.has_key ? `Key ${config.key_masked}` : "未填 Key";
  const model = config.model_in_use && config.model_in_use !== config.model ? `${config.model}（实际用 ${config.model_in_use}）` : config.model;
  return `${where} · ${model || "未设模型"} · ${key}${config.online === undefined ? "" : config.online ? " · 在线" : " · 连不上"}`;
}

function loadLlm() {
  return into(null, "llm", async () => {
    const config = await api("/api/llm/config");
    const form = $("[data-submit=llm-config]", view.root);
    form.elements.base.value = config.base ?? "";
    form.elements.model.value = config.model ?? "";
    return message(llmText(config));
  }, "稍后再试。");
}

function loadSearch() {
  return into(null, "search", async () => {
    const config = await api("/api/search-config");
    const form = $("[data-submit=search-config]", view.root);
    form.elements.provider.value = config.provider ?? "";
    return message(config.has_key ? `已保存 Key（末 4 位 ${config.key_tail}）` : "未保存 Key");
  }, "稍后再试。");
}

export const submits = {
  "save-settings": saveGroup,
  "apply-template": (form) => into(form.querySelector("button"), "template", async () => {
    const id = form.querySelector("[name=template]:checked")?.value ?? "general";
    const answer = await api("/api/template/apply", { id });
    await loadBoot();
    return message(`已应用「${answer.template?.name ?? id}」。`, "ok");
  }, "换一个模板再试。"),
  "llm-config": (form) => into(form.querySelector("[type=submit]"), "llm", async () => {
    const config = await api("/api/llm/config", { base: form.elements.base.value.trim(), model: form.elements.model.value.trim(),
      key: form.elements.key.value.trim(), clear_key: form.elements.clear_key.checked });
    form.elements.key.value = "";
    form.elements.clear_key.checked = false;
    return message(`已保存：${llmText(config)}`, "ok");
  }, "检查地址和模型名后再保存。"),
  "search-config": (form) => into(form.querySelector("button"), "search", async () => {
    const answer = await api("/api/search-config", { provider: form.elements.provider.value, api_key: form.elements.api_key.value.trim() });
    form.elements.api_key.value = "";
    return message(answer.has_key ? "已保存搜索服务和 Key。" : "已保存。", "ok");
  }, "选择了服务商就要填 Key。"),
};

export const actions = {
  "llm-test": (b) => into(b, "llm", async () => {
    const answer = await api("/api/llm/test");
    return message(`连接成功（${answer.latency} 秒，${answer.model}）：${answer.reply}`, "ok");
  }, "检查地址、Key 和模型名。"),
  "ai-test": (b) => into(b, "ai", async () => {
    const answer = await api("/api/ai/test", {});
    return message(`测试通过：${answer.model || "模型"} 在 ${answer.latency_ms ?? "?"} 毫秒内回答了。`, "ok");
  }, "检查接口地址和模型名。"),
  "ai-analyze": (b) => into(b, "ai", async () => {
    const answer = await api("/api/ai/analyze", { scope: "new" });
    await loadBoot();
    return message(`用 ${answer.input_signals} 条信号生成了 ${answer.imported} 张机会卡（${answer.elapsed_s} 秒）。`, "ok");
  }, "稍后再试。"),
  "lan-toggle": (b) => busy(b, async () => {
    try {
      const answer = await api("/api/lan/enable", { enabled: b.dataset.enabled !== "1" });
      state.boot.lan = answer.lan;
      renderLan(answer.lan, answer.restart_required && answer.lan?.enabled ? message("已开启；重启程序后生效。", "ok") : null);
    } catch (err) {
      renderLan(state.boot?.lan ?? {}, failure(err, "稍后再试。"));
    }
  }),
  "notify-test": (b) => into(b, "notify-test", async () => {
    const answer = await api("/api/notify/test", {});
    return message(answer.detail ?? "测试通知已发出，请查收。", "ok");
  }, "检查 Webhook 或邮箱设置后再试。"),
  "update-check": (b) => into(b, "update", async () => {
    const answer = await api("/api/update/check");
    if (!answer.configured) return message(answer.message ?? "未配置更新源。");
    return [message(answer.newer ? `有新版本 ${answer.latest}（当前 ${answer.current}）` : `已是最新版本 ${answer.current}`, "ok"), answer.notes ? markdown(answer.notes) : null];
  }, "稍后再试。"),
  "update-download": (b) => into(b, "update", async () => message((await api("/api/update/download")).message, "ok"), "稍后再试。"),
  "update-apply": (b) => into(b, "update", async () => message((await api("/api/update/apply", {})).message, "ok"), "先下载更新。"),
  diagnostics: (b) => into(b, "diagnostics", async () => {
    const d = await api("/api/diagnostics");
    return [el("dl", { class: "facts" }, ...[["版本", d.version], ["系统", d.platform], ["数据目录", d.data_dir]]
      .flatMap(([k, v]) => [el("dt", { text: k }), el("dd", { text: v ?? "—" })])),
    el("pre", { class: "log", text: (d.log_tail ?? []).join?.("\n") ?? String(d.log_tail ?? "") })];
  }, "稍后再试。"),
};
