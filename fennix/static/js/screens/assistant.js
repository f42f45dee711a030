// 助手: a full-page conversation with the assistant, kept on the server so that it comes back
// after a reload until it is cleared.
import { api, failureText } from "../api.js";
import { $, el, setMessage } from "../dom.js";
import { conversation } from "../chat.js";

const EXAMPLES = ["现在最值得做什么？", "跨境卖家有什么真实痛点？", "这个工具的数据从哪来？"];

const view = { chat: null, root: null };

export function mount(root) {
  const log = el("ol", { class: "chat-log", "aria-live": "polite", "aria-label": "对话" });
  view.chat = conversation(log);
  view.root = root;
  root.append(
    el("section", { class: "card chat", "aria-labelledby": "chat-title" },
      el("div", { class: "section-head" }, el("h2", { id: "chat-title", text: "雷达助手" }),
        el("button", { type: "button", class: "link-button", "data-action": "chat-clear", text: "清空记录" })),
      el("p", { class: "message", "data-msg": "chat", hidden: true }),
      el("p", { class: "muted small", text: "没有连接模型也能回答：先查你自己的信号库，再用今日结论和联网搜索。" }),
      el("div", { class: "button-row" }, ...EXAMPLES.map((q) =>
        el("button", { type: "button", class: "chip-button", "data-action": "chat-example", text: q }))),
      log,
      el("form", { class: "chat-form", "data-submit": "chat" },
        el("label", { class: "sr-only", for: "chat-question", text: "你的问题" }),
        el("textarea", { id: "chat-question", rows: "2", placeholder: "问点什么，Enter 发送，Shift+Enter 换行", "data-chat-input": true }),
        el("button", { type: "submit", class: "primary-button", text: "发送" }))),
  );
  restore();
  $("[data-chat-input]", root).addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      event.target.form.requestSubmit();
    }
  });
}

function send(form) {
  const input = $("[data-chat-input]", form);
  const question = input.value.trim();
  if (!question) return;
  input.value = "";
  view.chat.ask(question);
}

async function restore() {
  try {
    view.chat.restore((await api("/api/chat/history")).messages ?? []);
  } catch (err) {
    setMessage($("[data-msg='chat']", view.root), failureText(err, "之前的对话这次没能显示，新的提问不受影响。"), "info");
  }
}

async function clear() {
  const box = $("[data-msg='chat']", view.root);
  try {
    await api("/api/chat/history/clear", {});
    view.chat.clear();
    setMessage(box, "对话记录已清空。", "ok");
  } catch (err) {
    setMessage(box, failureText(err, "请稍后再试。"), "error");
  }
}

export const actions = { "chat-example": (button) => view.chat.ask(button.textContent), "chat-clear": clear };
export const submits = { chat: send };
