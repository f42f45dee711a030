// 设置: brand and theme, domain template, the AI models (settings_model.js), search key, watch
// rules (watch_rules.js), LAN access, notifications (settings_notify.js), automatic scans, the
// capture bookmarklet, updates (settings_update.js), diagnostics and about. Secrets come back
// masked and are never put into a field (secret_field.js). A site visitor sees only what is
// theirs (their model, their search key, their watch rules, the bookmarklet): the rest are the
// owner's settings.
import { api } from "../api.js";
import { bookmarkletPanel } from "../bookmarklet.js";
import { $, busy, el, failure, field, message, section } from "../dom.js";
import { savedText, secretField, secretValue, showSecret } from "../secret_field.js";
import { THEMES } from "../theme.js";
import { isVisitor, loadBoot, onBoot, state } from "../state.js";
import * as model from "./settings_model.js";
import * as notify from "./settings_notify.js";
import * as update from "./settings_update.js";
import { actionButton, into, settingsForm, submits as formSubmits } from "./settings_form.js";
import { loadRules, watchPanel } from "./watch_rules.js";

const BRAND = [["brand_name", "品牌名", "text"], ["brand_slogan", "口号", "text"], ["brand_logo", "标志字符", "text"],
  ["report_signature", "报告署名", "text"]];
const CHECKS = { smtp_ssl: "SSL 加密连接", auto_scan: "启动时和每 6 小时自动扫描", auto_report: "扫描有新信号后自动生成报告", external_report: "报告默认用对外版", show_samples: "显示示例数据（首次启动自带的演示样例，会标「示例」）" };

const view = { root: null, loaded: false };
const out = (name) => $(`[data-settings-out="${name}"]`, view.root);

const check = (key) => el("label", { class: "check" }, el("input", { type: "checkbox", "data-setting": key, name: key }), ` ${CHECKS[key]}`);
const ownerOnly = (box) => {
  box.dataset.ownerOnly = "";
  return box;
};

export function mount(root) {
  view.root = root;
  const theme = el("select", { "data-setting": "theme", name: "theme" }, ...Object.entries(THEMES).map(([v, t]) => el("option", { value: v, text: t })));
  root.append(
    section("AI 模型连接", ...model.modelSection(root)),
    el("div", { class: "columns" },
      el("div", { class: "stack" },
        ownerOnly(section("品牌与外观", settingsForm("brand", BRAND, [field("主题", theme),
          field("强调色", el("input", { type: "color", "data-setting": "accent", name: "accent" }))]))),
        ownerOnly(section("领域模板", el("p", { class: "muted small", text: "模板决定自主扫描用的关键词；应用后会清空自定义关键词。" }),
          el("form", { "data-submit": "apply-template" }, el("div", { "data-templates": true, class: "source-grid" }),
            el("button", { type: "submit", class: "primary-button", text: "应用模板" })), el("div", { "data-settings-out": "template" }))),
        section("联网搜索服务",
          el("form", { "data-submit": "search-config" },
            field("服务商", el("select", { name: "provider" }, ...[["", "不用（免费网页搜索）"], ["tavily", "Tavily"], ["firecrawl", "Firecrawl"], ["brave", "Brave Search"]]
              .map(([v, t]) => el("option", { value: v, text: t })))),
            secretField("api_key", "API Key", "用你自己的 Key；每次保存都要填"),
            el("button", { type: "submit", class: "primary-button", text: "保存" })),
          el("div", { "data-settings-out": "search" })),
        section("提醒规则", ...watchPanel())),
      el("div", { class: "stack" },
        ownerOnly(section("手机访问（局域网）", el("div", { "data-lan": true }))),
        ownerOnly(section("通知", ...notify.notifySection(root, check("smtp_ssl")))),
        ownerOnly(section("自动化", settingsForm("auto", [], [check("auto_scan"), check("auto_report"), check("external_report"), check("show_samples")]),
          el("p", { class: "muted small" }, "兴趣模块在 ", el("a", { href: "#/today", text: "今日" }), " 页里选择。"))),
        section("收录书签", ...bookmarkletPanel()),
        ownerOnly(section("更新", ...update.updateSection(root))),
        section("诊断", actionButton("diagnostics", "查看诊断信息"), el("div", { "data-settings-out": "diagnostics" })),
        section("关于", el("dl", { class: "facts", "data-about": true })))),
  );
  if (state.boot) render(state.boot);
}

export function show(param) {
  loadRules().then(() => param === "watch" && $("#watch-rules")?.scrollIntoView({ block: "start" }));
  if (view.loaded) return;
  view.loaded = true;
  model.load();
  loadSearch();
  if (!isVisitor()) update.show();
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
  model.render(values);
  notify.render(values);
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

const intoOut = (button, name, work, hint) => into(button, out(name), work, hint);

function showSearch(config) {
  const form = $("[data-submit=search-config]", view.root);
  form.elements.provider.value = config.provider ?? "";
  showSecret(form, "api_key", config.key_masked ?? "");
  return message(config.provider ? `在用 ${form.elements.provider.selectedOptions[0]?.text ?? config.provider} · Key ${savedText(config.key_masked)}` : "在用免费网页搜索");
}

function loadSearch() {
  return intoOut(null, "search", async () => showSearch(await api("/api/search-config")), "稍后再试。");
}

export const submits = {
  ...formSubmits,
  ...model.submits,
  "apply-template": (form) => intoOut(form.querySelector("button"), "template", async () => {
    const id = form.querySelector("[name=template]:checked")?.value ?? "general";
    const answer = await api("/api/template/apply", { id });
    await loadBoot();
    return message(`已应用「${answer.template?.name ?? id}」。`, "ok");
  }, "换一个模板再试。"),
  "search-config": (form) => intoOut(form.querySelector("button"), "search", async () => {
    const provider = form.elements.provider.value;
    await api("/api/search-config", { provider, api_key: provider ? secretValue(form, "api_key") ?? "" : "" });
    const shown = showSearch(await api("/api/search-config"));
    return [message("已保存。", "ok"), shown];
  }, "选择了服务商就要填 Key。"),
};

export const actions = {
  ...model.actions,
  ...notify.actions,
  ...update.actions,
  "lan-toggle": (b) => busy(b, async () => {
    try {
      const answer = await api("/api/lan/enable", { enabled: b.dataset.enabled !== "1" });
      state.boot.lan = answer.lan;
      renderLan(answer.lan, answer.restart_required && answer.lan?.enabled ? message("已开启；重启程序后生效。", "ok") : null);
    } catch (err) {
      renderLan(state.boot?.lan ?? {}, failure(err, "稍后再试。"));
    }
  }),
  diagnostics: (b) => intoOut(b, "diagnostics", async () => {
    const d = await api("/api/diagnostics");
    return [el("dl", { class: "facts" }, ...[["版本", d.version], ["系统", d.platform], ["数据目录", d.data_dir]]
      .flatMap(([k, v]) => [el("dt", { text: k }), el("dd", { text: v ?? "—" })])),
    el("pre", { class: "log", text: (d.log_tail ?? []).join?.("\n") ?? String(d.log_tail ?? "") })];
  }, "稍后再试。"),
};
