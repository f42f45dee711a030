// A saved secret in a form (a model or search key, the mail password, the webhook address). The
// server sends back only a secret's mask ("…abcd", or "已填写" for a short one), never the
// secret: the field stays empty and says what is saved; it sends a value only when the user
// types a new one or ticks 「删除已保存的」.
import { el } from "./dom.js";

export const savedText = (masked) => (masked ? `已保存（${masked}）` : "未保存");

const parts = (root, name) => {
  const box = root.querySelector(`[data-secret-field="${name}"]`);
  return { box, input: box.querySelector("[data-secret]"), clear: box.querySelector("[data-secret-clear]") };
};

export function secretField(name, label, hint) {
  return el("div", { class: "secret-field", "data-secret-field": name },
    el("label", { class: "field" }, el("span", { class: "field-label", text: label }),
      el("input", { type: "password", name, autocomplete: "new-password", "data-secret": name }),
      el("span", { class: "field-hint", "data-secret-state": true, text: savedText("") }),
      hint ? el("span", { class: "field-hint", text: hint }) : null),
    el("label", { class: "check", hidden: true },
      el("input", { type: "checkbox", "data-secret-clear": name }), " 删除已保存的"));
}

// Shows what is saved: its mask, and the delete box only when something is saved.
export function showSecret(root, name, masked) {
  const { box, input, clear } = parts(root, name);
  input.value = "";
  input.placeholder = masked ? "留空则保持不变" : "";
  box.querySelector("[data-secret-state]").textContent = savedText(masked);
  clear.checked = false;
  clear.closest("label").hidden = !masked;
}

// What to send: the typed value, "" when 删除 is ticked, undefined to keep what is saved.
export function secretValue(root, name) {
  const { input, clear } = parts(root, name);
  const typed = input.value.trim();
  if (typed) return typed;
  return clear.checked ? "" : undefined;
}
