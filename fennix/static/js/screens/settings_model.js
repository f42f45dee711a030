// 设置 → AI 模型连接: the two model settings of the program side by side, each with the features it
// serves. The conversation model (its own file in the user's folder; a site visitor's is their
// own) answers the assistant and writes the model texts of the cards, the brief and the reviews;
// the analysis model (the llm_* settings, the owner's) turns signals into cards and adds to the
// scan conclusions. Neither is copied into the other.
import { api } from "../api.js";
import { $, el, field, message } from "../dom.js";
import { savedText, secretField, secretValue, showSecret } from "../secret_field.js";
import { loadBoot } from "../state.js";
import { actionButton, into, settingsForm } from "./settings_form.js";

const CHAT_USES = ["助手问答", "机会卡的「用 AI 模型润色」和每 6 小时的自动刷新", "AI 资讯简报", "红队评审", "今日的深度分析",
  "兴趣情报分析（分析模型没填时）"];
const ANALYSIS_USES = ["本栏的「分析新信号」：把信号整理成机会卡", "扫描结论里的模型总结", "兴趣情报分析"];

const view = { root: null };
const out = (name) => $(`[data-model-out="${name}"]`, view.root);

const uses = (list) => el("div", { class: "model-uses" }, el("span", { class: "muted small", text: "用在：" }),
  el("ul", {}, ...list.map((text) => el("li", { text }))));

function chatPanel() {
  return el("div", { class: "model-panel", "data-model": "chat" },
    el("h3", { text: "对话模型" }),
    uses(CHAT_USES),
    el("form", { "data-submit": "llm-config" },
      field("接口地址", el("input", { type: "url", name: "base" }), "本机模型填 http://127.0.0.1:11434/v1；在线服务填它的 OpenAI 兼容地址"),
      field("模型名", el("input", { type: "text", name: "model" })),
      secretField("key", "API Key", "本机模型不用填"),
      el("div", { class: "button-row" }, el("button", { type: "submit", class: "primary-button", text: "保存" }),
        actionButton("llm-test", "测试连接"))),
    el("div", { "data-model-out": "chat" }));
}

function analysisPanel() {
  return el("div", { class: "model-panel", "data-model": "analysis", "data-owner-only": "" },
    el("h3", { text: "分析模型" }),
    uses(ANALYSIS_USES),
    settingsForm("analysis", [["llm_base", "接口地址", "url", "OpenAI 兼容地址，例如 https://api.deepseek.com/v1"],
      ["llm_model", "模型名", "text", "例如 deepseek-chat"], ["llm_key", "API Key", "secret", "本机或局域网里的模型不用填"]]),
    el("div", { class: "button-row" }, actionButton("ai-test", "测试"), actionButton("ai-analyze", "分析新信号")),
    el("div", { "data-model-out": "analysis" }));
}

export function modelSection(root) {
  view.root = root;
  return [el("p", { class: "muted small", "data-owner-only": "", text: "程序有两套模型设置，各管各的功能，互不影响：可以填同一个服务，也可以分开填。" }),
    el("div", { class: "model-pair" }, chatPanel(), analysisPanel())];
}

// The analysis model's fields come with the first screen's settings.
export function render(settings) {
  showSecret($("[data-model=analysis]", view.root), "llm_key", settings.llm_key ?? "");
}

function chatText(config) {
  const where = config.local ? "本机模型" : config.provider || "在线模型";
  const model = config.model_in_use && config.model_in_use !== config.model ? `${config.model}（实际用 ${config.model_in_use}）` : config.model;
  const online = config.online === undefined ? "" : config.online ? " · 在线" : " · 连不上";
  return `${where} · ${model || "未设模型"} · Key ${savedText(config.key_masked)}${online}`;
}

function showChat(config) {
  const form = $("[data-submit=llm-config]", view.root);
  form.elements.base.value = config.base ?? "";
  form.elements.model.value = config.model ?? "";
  showSecret(form, "key", config.key_masked ?? "");
}

export function load() {
  return into(null, out("chat"), async () => {
    const config = await api("/api/llm/config");
    showChat(config);
    return message(chatText(config));
  }, "稍后再试。");
}

export const submits = {
  "llm-config": (form) => into(form.querySelector("[type=submit]"), out("chat"), async () => {
    const key = secretValue(form, "key");
    const config = await api("/api/llm/config", { base: form.elements.base.value.trim(), model: form.elements.model.value.trim(),
      key: key ?? "", clear_key: key === "" });
    showChat(config);
    return message(`已保存：${chatText(config)}`, "ok");
  }, "检查地址和模型名后再保存。"),
};

export const actions = {
  "llm-test": (b) => into(b, out("chat"), async () => {
    const answer = await api("/api/llm/test");
    return message(`连接成功（${answer.latency} 秒，${answer.model}）：${answer.reply}`, "ok");
  }, "检查地址、Key 和模型名。"),
  "ai-test": (b) => into(b, out("analysis"), async () => {
    const answer = await api("/api/ai/test", {});
    return message(`测试通过：${answer.model || "模型"} 在 ${answer.latency_ms ?? "?"} 毫秒内回答了。`, "ok");
  }, "检查接口地址和模型名。"),
  "ai-analyze": (b) => into(b, out("analysis"), async () => {
    const answer = await api("/api/ai/analyze", { scope: "new" });
    await loadBoot();
    return message(`用 ${answer.input_signals} 条信号生成了 ${answer.imported} 张机会卡（${answer.elapsed_s} 秒）。`, "ok");
  }, "稍后再试。"),
};
