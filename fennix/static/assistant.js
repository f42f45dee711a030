// The floating assistant: a button in the corner of every screen but 助手, opening a small
// conversation panel. Asked from a card's page, it sends the card, whose evidence the answer
// starts from.
import { el } from "/static/js/dom.js";
import { conversation } from "/static/js/chat.js";

const log = el("ol", { class: "chat-log", "aria-live": "polite", "aria-label": "助手对话" });
const cardShown = () => {
  const [screen, ...id] = location.hash.replace(/^#\/?/, "").split("?")[0].split("/");
  return screen === "card" && id.length ? { opp_id: decodeURIComponent(id.join("/")) } : {};
};
const chat = conversation(log, { context: cardShown });
const input = el("input", { type: "text", id: "float-question", placeholder: "问助手…", autocomplete: "off" });
const panel = el(
  "div",
  { class: "float-panel", id: "float-panel", role: "dialog", "aria-label": "雷达助手", hidden: true },
  el("div", { class: "section-head" }, el("strong", { text: "雷达助手" }),
    el("button", { type: "button", class: "link-button", "aria-label": "关闭助手", text: "关闭" })),
  log,
  el("form", { class: "chat-form" }, el("label", { class: "sr-only", for: "float-question", text: "你的问题" }), input,
    el("button", { type: "submit", class: "primary-button", text: "发送" })),
);
// Named by its visible text, so that a voice user saying 「问助手」 presses it.
const opener = el("button", { type: "button", class: "float-button", "aria-controls": "float-panel", "aria-expanded": "false",
  title: "打开雷达助手", text: "问助手" });

function toggle(open) {
  panel.hidden = !open;
  opener.setAttribute("aria-expanded", String(open));
  if (open) input.focus();
  else opener.focus();
}

opener.addEventListener("click", () => toggle(panel.hidden));
panel.querySelector(".section-head button").addEventListener("click", () => toggle(false));
panel.addEventListener("keydown", (event) => event.key === "Escape" && toggle(false));
panel.querySelector("form").addEventListener("submit", (event) => {
  event.preventDefault();
  const question = input.value.trim();
  if (!question) return;
  input.value = "";
  chat.ask(question);
});
document.body.append(opener, panel);
