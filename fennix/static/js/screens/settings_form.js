// The settings screen's forms: one form per group of settings, saved through the settings route,
// with its message line inside it. Secrets go through secret_field.js.
import { busy, el, field, fill, message } from "../dom.js";
import { secretField, secretValue } from "../secret_field.js";
import { loadBoot, saveSettings } from "../state.js";
import { applyTheme } from "../theme.js";

// Runs work with the button busy and shows its outcome in box.
export const into = (button, box, work, hint) => busy(button, () => fill(box, work, hint));

export const actionButton = (action, text) =>
  el("button", { type: "button", class: "secondary-button", "data-action": action, "data-busy-text": "处理中…", text });

// One field of a group: [key, label, input type ("secret" for a secret), hint].
function inputFor([key, label, type, hint]) {
  if (type === "secret") return secretField(key, label, hint);
  return field(label, el("input", { type, name: key, "data-setting": key }), hint);
}

export function settingsForm(name, fields, extra = []) {
  return el("form", { "data-submit": "save-settings", "data-group": name }, ...fields.map(inputFor), ...extra,
    el("button", { type: "submit", class: "primary-button", text: "保存" }), el("div", { "data-settings-out": name }));
}

async function saveGroup(form) {
  const values = {};
  for (const input of form.querySelectorAll("[data-setting]")) values[input.dataset.setting] = input.type === "checkbox" ? (input.checked ? "1" : "0") : input.value.trim();
  for (const input of form.querySelectorAll("[data-secret]")) {
    const value = secretValue(form, input.dataset.secret);
    if (value !== undefined) values[input.dataset.secret] = value;
  }
  await into(form.querySelector("[type=submit]"), form.querySelector("[data-settings-out]"), async () => {
    await saveSettings(values);
    await loadBoot();
    if ("theme" in values) applyTheme(values.theme, values.accent);
    return message("已保存。", "ok");
  }, "再点一次保存。");
}

export const submits = { "save-settings": saveGroup };
