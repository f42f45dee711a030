// Small DOM helpers: data reaches the page only as text or through elements built here.
import { failureText, notReady } from "./api.js";

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = String(value);
    else if (value === true) node.setAttribute(key, "");
    else node.setAttribute(key, String(value));
  }
  for (const child of children.flat()) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}

// Only web addresses become links; anything else (javascript:, data:) stays text.
export function webHref(address) {
  if (typeof address !== "string" || !address) return null;
  try {
    const url = new URL(address, location.href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export function outLink(address, label, { download = false, cls } = {}) {
  const href = webHref(address);
  if (!href) return null;
  return el("a", {
    href,
    class: cls,
    target: download ? null : "_blank",
    rel: "noopener noreferrer",
    download: download ? "" : null,
    text: label,
  });
}

// A message line inside a panel: kind "info", "ok", "error" or "wait".
export function message(text, kind = "info") {
  return el("p", { class: "message", "data-kind": kind, role: kind === "error" ? "alert" : "status", text });
}

export function setMessage(box, text, kind = "info") {
  box.textContent = text;
  box.dataset.kind = kind;
  box.hidden = !text;
}

// Runs a slow action with the button disabled and marked busy; the button comes back afterwards.
export async function busy(button, work) {
  const label = button?.textContent;
  if (button) {
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    if (button.dataset.busyText) button.textContent = button.dataset.busyText;
  }
  try {
    return await work();
  } finally {
    if (button) {
      button.disabled = false;
      button.removeAttribute("aria-busy");
      button.textContent = label;
    }
  }
}

export function field(label, control, hint) {
  return el(
    "label",
    { class: "field" },
    el("span", { class: "field-label", text: label }),
    control,
    hint ? el("span", { class: "field-hint", text: hint }) : null,
  );
}

export function section(title, ...children) {
  const id = `s-${Math.random().toString(36).slice(2, 9)}`;
  return el("section", { class: "card", "aria-labelledby": id }, el("h2", { id, text: title }), ...children);
}

// The page-wide notice under the header.
export function setStatus(text, kind = "info", ...extra) {
  const box = $("[data-status]");
  box.replaceChildren(text, ...extra);
  box.dataset.kind = kind;
  box.hidden = !text;
}

// A failed action in place: a feature this version lacks is a plain notice, anything else an error.
export function failure(err, hint) {
  return message(failureText(err, hint), notReady(err) ? "info" : "error");
}

// Shows progress in box while work runs, then what work returned, or what failed and what to do.
export async function fill(box, work, hint) {
  box.replaceChildren(message("正在处理…", "wait"));
  try {
    box.replaceChildren(...[await work()].flat().filter(Boolean));
  } catch (err) {
    box.replaceChildren(failure(err, hint));
  }
}
